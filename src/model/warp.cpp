#include "numeric/fparith.h"  // first: no fused multiply-adds

#include "model/warp.h"
#include "bexolt.h"
#include "model/state.h"

#include <cmath>

namespace {

// Single-precision values of -4/3, 2/27, 2/3, 1/3 and 5/3, widened to double.
// The warp is defined with these: replacing them by the exact fractions
// changes the warped times in the 7th digit and the chains with them.
constexpr double kMinusFourThirds = -1.3333333730697632;
constexpr double kTwoTwentySevenths = 0.07407407462596893;
constexpr double kTwoThirds = 0.6666666865348816;
constexpr double kOneThird = 0.3333333432674408;
constexpr double kFiveThirds = 1.6666666269302368;
constexpr double kThreeRootThree = 5.196152422706632;
constexpr double kHeight = 0.649519052838329;  // 3*sqrt(3)/8

// Solves x - (1 - x^2)^2/kappa = y in closed form (Ferrari through the
// resolvent cubic, Cardano for the cubic) and returns the warped time.
double solve(double s, double c, double a, double m, double W) {
  const double y = (s - c) / W;
  const double kappa = 8 / ((a * m / W) * kThreeRootThree);
  const double pc = kMinusFourThirds - y * kappa;
  const double q2 =
      (kTwoTwentySevenths - (y * kappa + 1) * kTwoThirds - kappa * kappa * 0.125) * 0.5;
  const double disc = std::pow(pc / 3, 3) + q2 * q2;
  const double d = q2 - std::sqrt(disc);
  double e, f2;
  if (d == 0) {
    e = 1.3333332538604736;
    f2 = 3.3333332538604736;
  } else {
    const double g = std::pow(std::fabs(d), kOneThird) * (d > 0 ? 1.0 : -1.0);
    const double m1 = (kFiveThirds - g) + pc / (3 * g);
    f2 = 2 * m1;
    e = f2 - 2;
  }
  const double f = std::sqrt(e);
  double x;
  if (a > 0) {
    x = (f - std::sqrt(6 - f2 + 2 * kappa / f)) / 2;
  } else {
    x = (std::sqrt(6 - f2 - 2 * kappa / f) - f) / 2;
  }
  const double u = 1 - x * x;
  return (x + u * u * (1 / kappa)) * W + c;
}

}  // namespace

extern "C" void warp3(double* centres, double* amplitudes, double* leftwidths, double* rightwidths,
                      double* times, int T, int, int K, double, double) {
  for (int k = 0; k < K; ++k) {
    const double c = centres[k];
    const double a = amplitudes[k];
    const double L = leftwidths[k];
    const double R = rightwidths[k];
    const double m = R > L ? L : R;
    if (a == 0) continue;
    const double lo = c - (a * kHeight) * m;
    const double hi = c + R;
    for (int i = 0; i < T; ++i) {
      const double s = times[i];
      if (lo <= s && s < hi) {
        times[i] = solve(s, c, a, m, R);
      } else if (c - L < s && s < lo) {
        times[i] = solve(s, c, a, m, L);
      }
    }
  }
}

void warpcurve(const double* theta, const double* shift, int N, int K, int j, int inverse,
               double* times, int n, double* work) {
  double* lw = work;
  double* rw = work + K;
  double* amp = work + 2 * K;
  widths(theta, K, lw, rw);
  if (j < N - 1) {
    for (int k = 0; k < K; ++k) amp[k] = theta[amp_at(K, N, k, j)];
  } else {
    lastamps(theta, K, N, amp);
  }
  double s = 0.0;
  if (j < N - 1) {
    s = shift[j];
  } else {
    for (int i = 0; i < N - 1; ++i) s = s - shift[i];
  }
  double* c = const_cast<double*>(theta);
  if (!inverse) {
    for (int i = 0; i < n; ++i) times[i] = times[i] + s;
    warp3(c, amp, lw, rw, times, n, N, K, 0, 0);
    return;
  }
  // The component with amplitude -a undoes the one with a; undo the last
  // component first, then the shift.
  for (int k = K - 1; k >= 0; --k) {
    double neg = -amp[k];
    warp3(c + k, &neg, lw + k, rw + k, times, n, N, 1, 0, 0);
  }
  for (int i = 0; i < n; ++i) times[i] = times[i] - s;
}
