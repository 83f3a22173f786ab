#include "model/warp.h"
#include "bexolt.h"
#include "model/state.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <cmath>
#include <limits>
#include <string>
#include <vector>

namespace {

// 3 sqrt(3)/8 as the model rounds it.
constexpr double kHeight = 0.649519052838329;

// The component as the model defines it, solved without the closed form:
// tau - h b(tau) = s by bisection (strictly increasing for |a| < 1), then
// w = tau + h b(tau). Agrees with the closed form in exact fractions to ~1e-14.
double exactwarp(double s, double c, double L, double R, double a) {
  if (s <= c - L || s >= c + R) return s;
  const double h = a * kHeight * std::min(L, R);
  auto bump = [&](double t) {
    const double u = t <= c ? (t - c) / L : (t - c) / R;
    return (1 - u * u) * (1 - u * u);
  };
  double lo = c - L, hi = c + R;
  for (int i = 0; i < 200; ++i) {
    const double mid = 0.5 * (lo + hi);
    if (mid - h * bump(mid) < s)
      lo = mid;
    else
      hi = mid;
  }
  const double tau = 0.5 * (lo + hi);
  return tau + h * bump(tau);
}

// One component applied to one time.
double warp1(double s, double c, double L, double R, double a) {
  warp3(&c, &a, &L, &R, &s, 1, 0, 1, 0, 0);
  return s;
}

// c = 5, L = 1, R = 2 (window 4 to 7), a = 0.5: h ~ 0.325, lo = c - h ~ 4.68.
TEST(Warp3, SingleComponentTable) {
  const double lo = 5 - (0.5 * kHeight) * 1;
  struct Case {
    const char* name;
    double s;
    double want;  // R 4.2: w(s, 5, 1, 2, 0.5), w() of model/reference.R (bisection)
  } const cases[] = {
      {"4.2", 4.2, 4.3430795602558900},
      {"4.5", 4.5, 5.0981291374519131},
      {"lo, the centre's preimage, goes to c + h", lo, 5.3247595264191645},
      {"5.0", 5.0, 5.6188021535170058},
      {"6.0", 6.0, 6.2928202377095728},
      {"6.9", 6.9, 6.9058285521176463},
  };
  for (const Case& c : cases) {
    EXPECT_NEAR(warp1(c.s, 5, 1, 2, 0.5), c.want, 1e-7) << c.name;
  }
  EXPECT_NEAR(warp1(lo, 5, 1, 2, 0.5), 5 + 0.5 * kHeight, 1e-7);
}

TEST(Warp3, IdentityOutsideTheOpenWindow) {
  const double cases[] = {
      3.0, 4.0, 7.0, 8.0, -1e300, 1e300, std::nextafter(4.0, 0.0), std::nextafter(7.0, 8.0)};
  for (double s : cases) {
    EXPECT_EQ(warp1(s, 5, 1, 2, 0.5), s) << "s = " << s;
    EXPECT_EQ(warp1(s, 5, 1, 2, -0.5), s) << "a = -0.5, s = " << s;
  }
  // Just inside either end the time moves, however little.
  EXPECT_NE(warp1(4.01, 5, 1, 2, 0.5), 4.01);
  EXPECT_NE(warp1(6.99, 5, 1, 2, 0.5), 6.99);
}

// lo = c - h belongs to the right side. With R < L the narrower side is the
// right one, so m = R and lo are the same for any L; a right-side solve uses
// W = R and cannot depend on L, while a left-side solve would use W = L.
TEST(Warp3, LoIsSolvedOnTheRightSide) {
  const double c = 5, R = 1, a = 0.5;
  const double lo = c - (a * kHeight) * R;
  const double w2 = warp1(lo, c, 2, R, a);
  const double w3 = warp1(lo, c, 3, R, a);
  EXPECT_EQ(w2, w3);
  EXPECT_NEAR(w2, c + a * kHeight * R, 1e-7);
  // Just below lo the left side is solved, with W = L.
  const double below = std::nextafter(lo, 0.0);
  EXPECT_NEAR(warp1(below, c, 2, R, a), exactwarp(below, c, 2, R, a), 1e-6);
  EXPECT_NEAR(warp1(below, c, 3, R, a), exactwarp(below, c, 3, R, a), 1e-6);
}

TEST(Warp3, NegativeAmplitudeIsTheInverse) {
  // R 4.2: w(5, 5, 1, 2, -0.5), w(6, 5, 1, 2, -0.5), model/reference.R
  EXPECT_NEAR(warp1(5.0, 5, 1, 2, -0.5), 4.4462483953821526, 1e-7);
  EXPECT_NEAR(warp1(6.0, 5, 1, 2, -0.5), 5.5257303111473925, 1e-7);
  EXPECT_NEAR(warp1(warp1(5.0, 5, 1, 2, 0.5), 5, 1, 2, -0.5), 5.0, 1e-8);
  // Over the window, both ways round, each leg within its closed-form error.
  for (int i = 1; i < 60; ++i) {
    const double s = 4 + 3.0 * i / 60;
    EXPECT_NEAR(warp1(warp1(s, 5, 1, 2, 0.5), 5, 1, 2, -0.5), s, 1e-6) << "s = " << s;
    EXPECT_NEAR(warp1(warp1(s, 5, 1, 2, -0.5), 5, 1, 2, 0.5), s, 1e-6) << "s = " << s;
  }
}

// A zero amplitude skips the component before its widths are used: widths of
// 0 or below would otherwise give infinite or NaN times. A NaN amplitude fails
// every window test and leaves the times alone too.
TEST(Warp3, ZeroOrNaNAmplitudeLeavesTimesUnchanged) {
  struct Case {
    const char* name;
    double a, L, R;
  } const cases[] = {
      {"a = 0", 0.0, 1, 2},
      {"a = -0", -0.0, 1, 2},
      {"a = 0, zero widths", 0.0, 0, 0},
      {"a = 0, negative widths", 0.0, -1, -3},
      {"a = NaN", std::numeric_limits<double>::quiet_NaN(), 1, 2},
  };
  for (const Case& c : cases) {
    std::vector<double> t = {3.0, 4.5, 5.0, 5.5, 6.9, 7.0};
    const std::vector<double> before = t;
    double centre = 5, a = c.a, L = c.L, R = c.R;
    warp3(&centre, &a, &L, &R, t.data(), static_cast<int>(t.size()), 0, 1, 0, 0);
    for (std::size_t i = 0; i < t.size(); ++i)
      EXPECT_EQ(t[i], before[i]) << c.name << ", i = " << i;
  }
}

// Components act in index order, each on the output of the one before.
TEST(Warp3, ComponentsApplyInIndexOrder) {
  struct Fixture {
    const char* name;
    double c[2], a[2], L[2], R[2];
    std::vector<double> s, want;  // R 4.2: w(w(s, c0, L0, R0, a0), c1, L1, R1, a1), reference.R
  } const fixtures[] = {
      {"disjoint windows",
       {3, 6},
       {0.4, -0.3},
       {1, 1.5},
       {1, 1},
       {2.5, 3.0, 3.5, 5.0, 6.0, 6.5},
       {2.9418211354602879, 3.4649647518003919, 3.7091748975300645, 4.8988494354355554,
        5.6225303138942024, 6.1998945113693331}},
      // Overlapping windows: the other order gives 5.098, 5.436, 5.647, 6.021, 6.414.
      {"overlapping windows",
       {5, 5.5},
       {0.5, -0.4},
       {1, 1},
       {2, 1},
       {4.5, 5.0, 5.5, 6.0, 6.3},
       {4.8329643746694968, 5.1171439725084520, 5.5296642140152450, 6.1860952975900911,
        6.4734502045316900}},
  };
  for (const Fixture& f : fixtures) {
    std::vector<double> t = f.s;
    double c[2] = {f.c[0], f.c[1]}, a[2] = {f.a[0], f.a[1]}, L[2] = {f.L[0], f.L[1]},
           R[2] = {f.R[0], f.R[1]};
    warp3(c, a, L, R, t.data(), static_cast<int>(t.size()), 0, 2, 0, 0);
    for (std::size_t i = 0; i < t.size(); ++i) {
      EXPECT_NEAR(t[i], f.want[i], 1e-6) << f.name << ", s = " << f.s[i];
    }
  }
}

TEST(Warp3, NoTimesOrNoComponentsIsANoOp) {
  double c = 5, a = 0.5, L = 1, R = 2;
  double t[2] = {4.5, 5.0};
  warp3(&c, &a, &L, &R, t, 0, 0, 1, 0, 0);
  EXPECT_EQ(t[0], 4.5);
  EXPECT_EQ(t[1], 5.0);
  // K = 0 must not read the component arrays at all.
  warp3(nullptr, nullptr, nullptr, nullptr, t, 2, 0, 0, 0, 0);
  EXPECT_EQ(t[0], 4.5);
  EXPECT_EQ(t[1], 5.0);
}

// The closed form solves tau - h b(tau) = s with single-precision constants:
// close to the exact solution, within the documented error for each amplitude,
// but not exact. With the fractions in double precision the deviation would
// be ~1e-14, so the lower bound catches double constants, the upper bound
// wrong ones.
TEST(Warp3, ClosedFormAccuracyOverWindows) {
  struct Case {
    double a;
    double tol;    // documented: ~2e-7 at |a| = 0.5, ~1.5e-6 at |a| = 0.01, 3e-5 at 1e-5
    double floor;  // the deviation single constants leave somewhere on the grid
  } const cases[] = {
      {0.5, 3e-7, 5e-8},    {-0.5, 3e-7, 5e-8},    {0.9, 1e-6, 5e-8},
      {-0.9, 1e-6, 5e-8},   {0.1, 1e-6, 5e-8},     {-0.1, 1e-6, 5e-8},
      {0.01, 2.5e-6, 5e-7}, {-0.01, 2.5e-6, 5e-7}, {1e-5, 5e-5, 5e-6},
  };
  const double widths[] = {0.5, 1, 2};
  for (const Case& k : cases) {
    double worst = 0;
    for (double L : widths) {
      for (double R : widths) {
        const double c = 5;
        for (int i = 1; i < 400; ++i) {
          const double s = c - L + (L + R) * i / 400.0;
          const double got = warp1(s, c, L, R, k.a);
          const double dev = std::fabs(got - exactwarp(s, c, L, R, k.a));
          ASSERT_LE(dev, k.tol) << "a = " << k.a << ", L = " << L << ", R = " << R << ", s = " << s;
          worst = std::max(worst, dev);
        }
      }
    }
    EXPECT_GT(worst, k.floor) << "a = " << k.a << ": closed form too exact for single constants";
  }
}

// The solve lands on the component's forward map: the point z halfway
// between the time s and its warped value w lies on the identity line, and
// w - s is twice the displacement there, 2 h b(z), within the closed form's
// error for each amplitude. The check reads w alone, not the steps of the
// solve: a side solved with the wrong width, a sign or a root of the wrong
// branch misses it by far more, and the single-precision constants leave
// a residual that the exact fractions would not (below 1e-13).
TEST(Warp3, LandsOnTheForwardMap) {
  struct Case {
    double a;
    double tol;  // about three times the largest residual on the grid
  } const cases[] = {{0.9, 5e-7},   {0.5, 3e-7},  {0.1, 6e-7},  {0.01, 2e-6},
                     {-0.01, 2e-6}, {-0.1, 6e-7}, {-0.5, 3e-7}, {-0.9, 5e-7}};
  const double widths[] = {0.5, 1.25, 2};
  const double c = 5;
  for (const Case& k : cases) {
    double worst = 0;
    for (double L : widths) {
      for (double R : widths) {
        const double h = k.a * kHeight * std::min(L, R);
        for (int i = 1; i < 50; ++i) {
          const double s = c - L + (L + R) * i / 50.0;
          const double w = warp1(s, c, L, R, k.a);
          const double z = 0.5 * (s + w);
          const double u = z <= c ? (z - c) / L : (z - c) / R;
          const double b = (1 - u * u) * (1 - u * u);
          const double residual = std::fabs(0.5 * (w - s) - h * b);
          EXPECT_LE(residual, k.tol)
              << "a = " << k.a << ", L = " << L << ", R = " << R << ", s = " << s;
          worst = std::max(worst, residual);
        }
      }
    }
    EXPECT_GT(worst, 1e-8) << "a = " << k.a << ": no residual of the single constants";
  }
}

// The map is increasing inside the window for |a| < 1 and continuous at the ends.
TEST(Warp3, StrictlyIncreasingForAmplitudesBelowOne) {
  const double amps[] = {0.95, 0.5, -0.5, -0.95};
  for (double a : amps) {
    double prev = -1e300;
    for (int i = 0; i <= 1000; ++i) {
      const double s = 3.5 + 4.0 * i / 1000;  // 3.5 .. 7.5 across the window 4 .. 7
      const double w = warp1(s, 5, 1, 2, a);
      ASSERT_GT(w, prev) << "a = " << a << ", s = " << s;
      prev = w;
    }
  }
}

// N = 3 curves, K = 2 components whose windows overlap: centres 4 and 5,
// ends 3, 5.5 and 4, 6.5; curve 0's amplitudes 0.4, -0.3, curve 1's -0.2,
// 0.5, so the last curve's are -0.2, -0.2; shifts 0.1, -0.25, so the last
// curve's is 0.15.
struct Curves {
  double theta[(3 + 2) * 2 + 1] = {};
  double shift[2] = {0.1, -0.25};
  Curves() {
    const int K = 2, N = 3;
    const double c[] = {4, 5}, l[] = {3, 4}, r[] = {5.5, 6.5};
    const double a[2][2] = {{0.4, -0.2}, {-0.3, 0.5}};  // [k][curve]
    for (int k = 0; k < K; ++k) {
      theta[centre_at(K, k)] = c[k];
      theta[left_at(K, k)] = l[k];
      theta[right_at(K, k)] = r[k];
      for (int i = 0; i < N - 1; ++i) theta[amp_at(K, N, k, i)] = a[k][i];
    }
    theta[sigma_at(K, N)] = 1;
  }
  std::vector<double> warp(int j, int inverse, std::vector<double> t) {
    double work[6];
    warpcurve(theta, shift, 3, 2, j, inverse, t.data(), static_cast<int>(t.size()), work);
    return t;
  }
};

// Forward then back returns every curve's times, the last curve's (derived
// shift and amplitudes) too, within the closed form's error on each of the
// four solves; undone in the wrong order, the overlapping components would
// miss by far more.
TEST(Warpcurve, TheInverseReturnsTheTimes) {
  Curves cv;
  std::vector<double> times;
  for (int i = 0; i <= 40; ++i) times.push_back(2.5 + 0.1 * i);  // 2.5 .. 6.5
  for (int j = 0; j < 3; ++j) {
    const std::vector<double> w = cv.warp(j, 0, times);
    EXPECT_NE(w[15], times[15] + (j == 0 ? 0.1 : j == 1 ? -0.25 : 0.15)) << "curve " << j;
    const std::vector<double> back = cv.warp(j, 1, w);
    for (std::size_t i = 0; i < times.size(); ++i) {
      EXPECT_NEAR(back[i], times[i], 2e-6) << "curve " << j << ", t = " << times[i];
    }
  }
}

// With every amplitude zero the warp is the shift alone, exactly: curve j's
// stored shift, and minus their sum for the last curve.
TEST(Warpcurve, ZeroAmplitudesShiftOnly) {
  Curves cv;
  for (int k = 0; k < 2; ++k) {
    for (int i = 0; i < 2; ++i) cv.theta[amp_at(2, 3, k, i)] = 0;
  }
  const std::vector<double> times = {2.5, 4.0, 4.75, 6.0};
  const double want[] = {0.1, -0.25, 0.15};
  for (int j = 0; j < 3; ++j) {
    const std::vector<double> w = cv.warp(j, 0, times), back = cv.warp(j, 1, times);
    for (std::size_t i = 0; i < times.size(); ++i) {
      EXPECT_EQ(w[i], times[i] + want[j]) << "curve " << j << ", t = " << times[i];
      EXPECT_EQ(back[i], times[i] - want[j]) << "curve " << j << ", t = " << times[i];
    }
  }
}

// Each curve's times through its shift, then component 0, then component 1,
// with its own amplitudes (the last curve's derived by hand), against the
// warp solved by bisection.
TEST(Warpcurve, ShiftsThenWarpsComponentByComponent) {
  Curves cv;
  struct Curve {
    double shift, a0, a1;
  } const curves[] = {{0.1, 0.4, -0.3}, {-0.25, -0.2, 0.5}, {0.15, -0.2, -0.2}};
  for (int j = 0; j < 3; ++j) {
    const Curve& k = curves[j];
    for (int i = 0; i <= 40; ++i) {
      const double t = 2.5 + 0.1 * i;
      const double want = exactwarp(exactwarp(t + k.shift, 4, 1, 1.5, k.a0), 5, 1, 1.5, k.a1);
      EXPECT_NEAR(cv.warp(j, 0, {t})[0], want, 2e-6) << "curve " << j << ", t = " << t;
    }
  }
}

}  // namespace
