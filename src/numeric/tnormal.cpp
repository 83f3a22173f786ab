#include "numeric/fparith.h"  // first: no fused multiply-adds

#include "numeric/tnormal.h"
#include "numeric/normtab.h"

#include <cmath>

// Picks the side of the mean from the table, then draws Box-Muller pairs in
// the disc around the square [-d, d]^2 until one falls inside the square and
// folds its first coordinate onto the chosen side. Draw order: the side
// uniform, then two uniforms per try (radius first, angle second).
extern "C" double rtnormal(double mean, double sd, double lower, double upper, double* pnormtab) {
  const double a = (lower - mean) / sd;
  const double b = (upper - mean) / sd;
  const double pa = 0.5 - ptab(a, pnormtab);
  const double plow = pa / ((ptab(b, pnormtab) - 0.5) + pa);
  const bool low = plow > runif();  // NaN goes to the upper side
  const double d = low ? (mean - lower) / sd : b;
  const double e = std::exp(-(d * d));
  for (int tries = 0; tries < kTnormalMaxTries; ++tries) {
    const double w = e + (1 - e) * runif();
    const double r = std::sqrt(-2 * std::log(w));
    const double angle = runif() * 6.283185307;
    double x = r * std::cos(angle);
    const double y = r * std::sin(angle);
    x = low ? -std::fabs(x) : std::fabs(x);
    if (x > d || x < -d || y > d || y < -d) continue;
    return mean + sd * x;
  }
  if (mean < lower) return lower;
  if (mean > upper) return upper;
  return mean;
}

double rtnormalpos(double mean, double sd, double upper, double* pnormtab) {
  return rtnormal(mean, sd, 0, upper, pnormtab);
}

double logqtnormal(double x, double mean, double sd, double lower, double upper,
                   const double* pnormtab) {
  const double a = (lower - mean) / sd;
  const double b = (upper - mean) / sd;
  const double pa = 0.5 - ptab(a, pnormtab);
  const double plow = pa / ((ptab(b, pnormtab) - 0.5) + pa);
  const double z = (x - mean) / sd;
  // The exact normal distribution function.
  const auto phi = [](double u) { return 0.5 * std::erfc(-u / 1.4142135623730951); };
  const bool low = x < mean;
  double side = low ? plow : 1 - plow;
  if (std::isnan(plow)) side = low ? 0.0 : 1.0;
  const double mass = low ? 0.5 - phi(a) : phi(b) - 0.5;
  return std::log(side) - 0.5 * (z * z) - std::log(mass);
}
