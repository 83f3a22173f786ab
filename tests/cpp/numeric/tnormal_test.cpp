#include "numeric/tnormal.h"

#include "testhost.h"

#include <gtest/gtest.h>

#include <cmath>
#include <limits>
#include <random>
#include <string>
#include <vector>

namespace {

// One try of the draw, recomputed from its two scripted integers with the
// documented formulas: W = e + (1-e) U2 with e = exp(-d^2), R = sqrt(-2 log W),
// angle = U3 * 6.283185307, (X, Y) = R (cos, sin), X folded onto the side.
struct Pair {
  double x, y;
};

Pair trypair(double d, bool low, int k2, int k3) {
  const double e = std::exp(-(d * d));
  const double w = e + (1 - e) * (k2 / 32767.0);
  const double r = std::sqrt(-2 * std::log(w));
  const double angle = (k3 / 32767.0) * 6.283185307;
  const double x = r * std::cos(angle);
  const double y = r * std::sin(angle);
  return {low ? -std::fabs(x) : std::fabs(x), y};
}

// Coordinates equal to +-d pass.
bool inside(Pair p, double d) { return !(p.x > d || p.x < -d || p.y > d || p.y < -d); }

std::string show(const std::vector<int>& ks) {
  std::string s = "{";
  for (int k : ks) s += std::to_string(k) + ",";
  return s + "}";
}

struct Case {
  const char* name;
  double mean, sd, lower, upper;
  std::vector<int> ints;  // U1, then (U2, U3) per try
  bool low;               // side the first integer must choose (worked out by hand)
};

// Each row scripts the side uniform and the tries. The test confirms from
// the formulas that the fixture's last try is the first accepted one, then
// checks the value and that exactly 1 + 2k uniforms were drawn.
const Case kDraws[] = {
    // rtnormal(1,1,0,3): plow = (0.5 - P[201]) / ((P[501] - 0.5) + (0.5 - P[201])) ~ 0.417
    {"lower side, first try", 1, 1, 0, 3, {0, 16000, 3000}, true},
    {"upper side, first try", 1, 1, 0, 3, {32767, 16000, 3000}, false},
    // U2 = 0 puts R on the circumscribed circle, sqrt(2) d: with angle 0 the
    // folded X is beyond -d
    {"lower, X rejected", 1, 1, 0, 3, {0, 0, 0, 16000, 3000}, true},
    // angle ~ pi/2: X ~ 0 but Y ~ sqrt(2) > d = 1
    {"lower, Y rejected", 1, 1, 0, 3, {0, 0, 8192, 16000, 3000}, true},
    {"upper, X rejected", 1, 1, 0, 3, {32767, 0, 0, 16000, 3000}, false},
    // angle ~ pi (X ~ -sqrt 2, folded), then ~ 3pi/2 (Y ~ -sqrt 2); the fourth
    // try has U2 = 1: W = 1, R = 0, the result is exactly the mean
    {"three rejections", 1, 1, 0, 3, {0, 0, 0, 0, 16384, 0, 24576, 32767, 777}, true},
    {"U2 = 1 gives the mean", 1, 1, 0, 3, {0, 32767, 12345}, true},
    // mean on the lower bound: plow = 0 and 0 > U1 = 0 is false, so the upper
    // side (d = 2) even for the smallest uniform
    {"mean on lower bound", 0, 1, 0, 2, {0, 16000, 3000}, false},
    // mean on the upper bound: plow = 1; U1 = 1 takes the upper side, d = 0
    {"mean on upper bound, U1 = 1", 2, 1, 0, 2, {32767, 16000, 3000}, false},
    {"mean on upper bound, U1 < 1", 2, 1, 0, 2, {32766, 16000, 3000}, true},
    // lower = mean = upper: d = 0 on either side, W = 1, X = 0
    {"degenerate interval", 1, 1, 1, 1, {16000, 16000, 3000}, false},
    {"degenerate interval, zeros", 1, 1, 1, 1, {0, 0, 0}, false},
    // sd scales both d and the result: d = (10-9)/0.5 = 2 on the lower side
    {"sd 0.5, lower", 10, 0.5, 9, 12, {0, 16000, 3000}, true},
    {"sd 0.5, upper", 10, 0.5, 9, 12, {32767, 16000, 3000}, false},
};

TEST(Rtnormal, ScriptedDrawsAndUniformCount) {
  std::vector<double> table = testhost::normaltable();
  for (const Case& c : kDraws) {
    const double d = c.low ? (c.mean - c.lower) / c.sd : (c.upper - c.mean) / c.sd;
    const int tries = static_cast<int>(c.ints.size() - 1) / 2;
    for (int t = 0; t < tries; ++t) {
      const Pair p = trypair(d, c.low, c.ints[1 + 2 * t], c.ints[2 + 2 * t]);
      ASSERT_EQ(inside(p, d), t == tries - 1) << c.name << ": fixture, try " << t;
    }
    const Pair last = trypair(d, c.low, c.ints[2 * tries - 1], c.ints[2 * tries]);
    testhost::script(c.ints);
    const double got = rtnormal(c.mean, c.sd, c.lower, c.upper, table.data());
    EXPECT_EQ(got, c.mean + c.sd * last.x) << c.name << " " << show(c.ints);
    EXPECT_EQ(testhost::consumed(), c.ints.size()) << c.name;
    EXPECT_GE(got, c.lower) << c.name;
    EXPECT_LE(got, c.upper) << c.name;
  }
}

TEST(Rtnormal, TryWithUnitFirstUniformReturnsExactlyTheMean) {
  std::vector<double> table = testhost::normaltable();
  struct Row {
    double mean, sd, lower, upper;
    int u1;
  } const rows[] = {
      {1, 1, 0, 3, 0}, {1, 1, 0, 3, 32767}, {-0.3, 2, -1, 5, 100}, {7, 1e-3, 6, 8, 32000}};
  for (const Row& r : rows) {
    testhost::script({r.u1, 32767, 4321});
    EXPECT_EQ(rtnormal(r.mean, r.sd, r.lower, r.upper, table.data()), r.mean) << "mean " << r.mean;
    EXPECT_EQ(testhost::consumed(), 3u) << "mean " << r.mean;
  }
}

// The side boundary sits at plow, computed from the two table entries the
// standardized bounds read. Every other entry is NaN, entry 301 included
// (Phi(0) is the literal 0.5), and would send the draw to the upper side.
TEST(Rtnormal, SideProbabilityFromTheTableEntries) {
  const std::vector<double> phi = testhost::normaltable();
  struct Row {
    const char* name;
    double mean, sd, lower, upper;
    int ea, eb;  // entries read for the lower and the upper bound
  } const rows[] = {
      {"rtnormal(1,1,0,3)", 1, 1, 0, 3, 201, 501},
      {"rtnormal(0,2,-1,3)", 0, 2, -1, 3, 251, 451},
      // a tiny sd standardizes both bounds into the clamped cells 0 and 600:
      // each side still has probability near one half
      {"sd 1e-9", 0.5, 1e-9, -0.5, 1.5, 0, 600},
  };
  for (const Row& r : rows) {
    std::vector<double> table(601, std::numeric_limits<double>::quiet_NaN());
    table[r.ea] = phi[r.ea];
    table[r.eb] = phi[r.eb];
    const double pa = 0.5 - phi[r.ea];
    const double plow = pa / ((phi[r.eb] - 0.5) + pa);
    // largest integer whose uniform is still below plow
    int klow = static_cast<int>(std::floor(plow * 32767));
    while (klow / 32767.0 >= plow) --klow;
    while ((klow + 1) / 32767.0 < plow) ++klow;
    const struct {
      int k;
      bool low;
    } sides[] = {{klow, true}, {klow + 1, false}};
    for (const auto& s : sides) {
      const double d = s.low ? (r.mean - r.lower) / r.sd : (r.upper - r.mean) / r.sd;
      const Pair p = trypair(d, s.low, 16000, 3000);
      ASSERT_TRUE(inside(p, d)) << r.name;
      testhost::script({s.k, 16000, 3000});
      EXPECT_EQ(rtnormal(r.mean, r.sd, r.lower, r.upper, table.data()), r.mean + r.sd * p.x)
          << r.name << ", U1 = " << s.k << "/32767, plow = " << plow;
    }
    if (r.ea == 0) {
      EXPECT_NEAR(plow, 0.5, 1e-3) << r.name;
    }
  }
}

// rtnormalpos is rtnormal with lower bound 0: same value, same uniforms.
TEST(Rtnormalpos, SameDrawsAsRtnormalWithLowerZero) {
  std::vector<double> table = testhost::normaltable();
  struct Row {
    double mean, sd, upper;
    std::vector<int> ints;
  } const rows[] = {
      {1, 1, 3, {0, 16000, 3000}},
      {1, 1, 3, {32767, 0, 0, 16000, 3000}},
      {0.2, 0.5, 1, {9000, 0, 8192, 0, 0, 20000, 100}},
      {0, 1, 2, {0, 16000, 3000}},
      {3, 1, 3, {32767, 1, 2}},
      {0.05, 0.01, 4, {32767, 5, 10}},
  };
  for (const Row& r : rows) {
    std::vector<int> script = r.ints;
    for (int i = 0; i < 8; ++i) script.push_back(16000);  // spare, to expose extra draws
    testhost::script(script);
    const double want = rtnormal(r.mean, r.sd, 0, r.upper, table.data());
    const std::size_t used = testhost::consumed();
    testhost::script(script);
    EXPECT_EQ(rtnormalpos(r.mean, r.sd, r.upper, table.data()), want) << show(r.ints);
    EXPECT_EQ(testhost::consumed(), used) << show(r.ints);
  }
}

// A broken precondition must not loop forever. With a side of negative width
// every try is rejected (no Y lies in [-d, d]); the draw gives up after its
// tries and returns the mean clamped to the bounds.
TEST(Rtnormal, GuardEndsHopelessDrawsWithTheClampedMean) {
  std::vector<double> table = testhost::normaltable();
  struct Row {
    const char* name;
    double mean, sd, lower, upper, want;
  } const rows[] = {
      // (mean - lower)/sd and (upper - mean)/sd are both -0.5
      {"negative sd, mean inside", 0.5, -1, 0, 1, 0.5},
      // lower > upper: the lower side has d = -0.5 and mean < lower
      {"inverted bounds, mean below lower", 1.5, 1, 2, 1, 2},
      // lower > upper, plow < 0: the upper side with d = -1.5 and mean > upper
      {"inverted bounds, mean above upper", 2.5, 1, 2, 1, 1},
  };
  const std::size_t needed = 1 + 2 * static_cast<std::size_t>(kTnormalMaxTries);
  for (const Row& r : rows) {
    std::vector<int> ints(needed + 10);
    for (std::size_t i = 0; i < ints.size(); ++i) ints[i] = static_cast<int>((i * 7919) % 32768);
    testhost::script(ints);
    EXPECT_EQ(rtnormal(r.mean, r.sd, r.lower, r.upper, table.data()), r.want) << r.name;
    EXPECT_EQ(testhost::consumed(), needed) << r.name;
  }
}

}  // namespace

namespace {

// The table's side probability that rtnormal draws below the mean with.
double tableplow(const std::vector<double>& tab, double mean, double sd, double lo, double hi) {
  const auto lookup = [&](double z) {
    const double v = z * 100 + 301;
    if (!(v >= 1)) return tab[0];
    if (v >= 600) return tab[600];
    return tab[static_cast<int>(v)];
  };
  const double pa = 0.5 - lookup((lo - mean) / sd);
  return pa / ((lookup((hi - mean) / sd) - 0.5) + pa);
}

// Midpoint rule of exp(logqtnormal) over [a, b], over sd sqrt(2 pi).
double mass(double a, double b, double mean, double sd, double lo, double hi,
            const std::vector<double>& tab) {
  const int n = 200000;
  const double h = (b - a) / n;
  double sum = 0;
  for (int i = 0; i < n; ++i)
    sum += std::exp(logqtnormal(a + (i + 0.5) * h, mean, sd, lo, hi, tab.data()));
  return sum * h / (sd * 2.5066282745951782);
}

}  // namespace

TEST(LogqTnormal, IsTheDensityOfTheDrawSideBySide) {
  const std::vector<double> tab = testhost::normaltable();
  struct Case {
    double mean, sd, lo, hi;
  };
  // Bounds near and far, on one side or both, cells of the table hit off
  // their edges (where the table's masses are rounded most).
  const Case cases[] = {{0.3, 0.5, 0.0, 1.0},
                        {0.05, 0.7, 0.0, 2.0},
                        {1.9, 0.25, -1.0, 2.0},
                        {0.0, 1.0, -0.437, 0.913},
                        {5.0, 2.0, 4.9, 5.03}};
  for (const Case& c : cases) {
    const double plow = tableplow(tab, c.mean, c.sd, c.lo, c.hi);
    const double below = mass(c.lo, c.mean, c.mean, c.sd, c.lo, c.hi, tab);
    const double above = mass(c.mean, c.hi, c.mean, c.sd, c.lo, c.hi, tab);
    EXPECT_NEAR(below, plow, 1e-7) << c.mean << " " << c.sd;
    EXPECT_NEAR(above, 1 - plow, 1e-7) << c.mean << " " << c.sd;
  }
}

TEST(LogqTnormal, MatchesWhereTheDrawsFall) {
  // 40000 draws from scripted pseudo-random integers: the share below the
  // mean is the table's side probability, and the share below a point
  // inside each side is that of the density.
  const std::vector<double> tab = testhost::normaltable();
  const double mean = 0.3, sd = 0.6, lo = -0.1, hi = 1.2, cut = 0.0, cuthi = 0.8;
  std::mt19937 gen(11);
  std::uniform_int_distribution<int> k(0, 32767);
  std::vector<int> ks(400000);
  for (int& v : ks) v = k(gen);
  testhost::script(ks);
  const int n = 40000;
  int below = 0, belowcut = 0, belowcuthi = 0;
  for (int i = 0; i < n; ++i) {
    const double x = rtnormal(mean, sd, lo, hi, const_cast<double*>(tab.data()));
    below += x < mean;
    belowcut += x < cut;
    belowcuthi += x < cuthi;
  }
  const double se = 0.5 / std::sqrt(n);
  EXPECT_NEAR(below / double(n), tableplow(tab, mean, sd, lo, hi), 4 * se);
  EXPECT_NEAR(belowcut / double(n), mass(lo, cut, mean, sd, lo, hi, tab), 4 * se);
  EXPECT_NEAR(belowcuthi / double(n), mass(lo, cuthi, mean, sd, lo, hi, tab), 4 * se);
}
