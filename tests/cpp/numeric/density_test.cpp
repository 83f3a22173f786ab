#include "bexolt.h"

#include "testhost.h"

#include <gtest/gtest.h>

#include <cmath>
#include <limits>
#include <vector>

namespace {

// sqrt(6.283185307) rounded to double: the library's stand-in for sqrt(2 pi).
constexpr double kRoot2Pi = 2.5066282745951782;

TEST(Normaldens, PeakAndSymmetry) {
  struct Case {
    double x, sd, m;
  } const cases[] = {{0, 1, 0}, {1.5, 2, -0.5}, {-3, 0.25, 1}, {10, 3, 10}};
  for (const Case& c : cases) {
    const double d = c.x - c.m;
    // hand computation: the formula exp(-d^2/(2 sd^2)) / (sd sqrt(2 pi)).
    const double want = std::exp(-(d * d) / (2 * (c.sd * c.sd))) / (c.sd * kRoot2Pi);
    EXPECT_DOUBLE_EQ(normaldens(c.x, c.sd, c.m), want) << "x=" << c.x << " sd=" << c.sd;
    // The point and the mean enter only through their difference.
    EXPECT_EQ(normaldens(c.x, c.sd, c.m), normaldens(c.m, c.sd, c.x)) << "x=" << c.x;
    EXPECT_EQ(normaldens(c.m, c.sd, c.m), 1 / (c.sd * kRoot2Pi)) << "peak, sd=" << c.sd;
  }
  // The constant is sqrt(6.283185307), not sqrt(2 pi) = 2.5066282746310002:
  // the two peaks differ by 1.4e-11 relative, far beyond rounding.
  EXPECT_NE(normaldens(0, 1, 0), 1 / 2.5066282746310002);
}

// A table that is NaN everywhere except the entries a call should read, so a
// lookup at any other entry turns the result into NaN.
std::vector<double> only(std::initializer_list<int> entries) {
  const std::vector<double> phi = testhost::normaltable();
  std::vector<double> t(601, std::numeric_limits<double>::quiet_NaN());
  for (int i : entries) t[i] = phi[i];
  return t;
}

TEST(Denstnormal, NormaliserAndEntriesRead) {
  const std::vector<double> phi = testhost::normaltable();
  struct Case {
    const char* name;
    double x, mean, sd, lower, upper;
    int hi, lo;  // entries read for the upper and lower bound
  } const cases[] = {
      // (upper - mean)/sd = 1 -> entry 401, (lower - mean)/sd = -1 -> entry 201
      {"standard, +-1", 0, 0, 1, -1, 1, 401, 201},
      // sd = 2 shows the normaliser 1/(sqrt(2pi) sd^2): sd enters squared
      {"sd 2, +-1 sd", 0.5, 0, 2, -2, 2, 401, 201},
      // mean 1, sd 2, bounds -1 and 5 standardize to -1 and 2
      {"shifted mean", 3, 1, 2, -1, 5, 501, 201},
      // bounds in cells 0 and 600 through the clamp
      {"wide bounds", -0.3, 0.2, 0.5, -10, 10, 600, 0},
  };
  for (const Case& c : cases) {
    const std::vector<double> t = only({c.hi, c.lo});
    const double d = c.x - c.mean;
    // hand computation from the formula, with the table's two entries
    const double want =
        std::exp(-(d * d) / (2 * c.sd * c.sd)) / (kRoot2Pi * c.sd * c.sd) / (phi[c.hi] - phi[c.lo]);
    const double got =
        denstnormal(c.x, c.mean, c.sd, c.lower, c.upper, const_cast<double*>(t.data()));
    EXPECT_DOUBLE_EQ(got, want) << c.name;
  }
}

TEST(Denstnormal, BoundsAreNotTested) {
  std::vector<double> phi = testhost::normaltable();
  const double at0 = denstnormal(0, 0, 1, -1, 1, phi.data());
  EXPECT_DOUBLE_EQ(at0, (1 / kRoot2Pi) / (phi[401] - phi[201]));
  // x = 2 lies outside [-1, 1] and still gets the density, exp(-2) times the peak.
  EXPECT_DOUBLE_EQ(denstnormal(2, 0, 1, -1, 1, phi.data()), std::exp(-2.0) * at0);
  EXPECT_GT(denstnormal(-5, 0, 1, -1, 1, phi.data()), 0.0);
}

}  // namespace
