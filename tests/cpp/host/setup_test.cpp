#include "host/setup.h"

#include "testhost.h"

#include <gtest/gtest.h>

#include <cmath>
#include <limits>
#include <string>
#include <vector>

namespace {

constexpr double kNaN = std::numeric_limits<double>::quiet_NaN();

// Equal, or both NaN.
bool same(double a, double b) { return a == b || (std::isnan(a) && std::isnan(b)); }

// The ranges come from the first N-1 curves only: the first and last time of
// each, every value of each.
TEST(Dataranges, FirstNMinusOneCurves) {
  struct Case {
    const char* name;
    int N, T;
    std::vector<double> tobs, yobs;
    double tmin, tmax, ymin, ymax;
  } const cases[] = {
      {"N = 2: curve 0 alone", 2, 3, {1, 2, 3, 0, 2, 9}, {4, -1, 2, -50, 60, 0}, 1, 3, -1, 4},
      {"identical time grids",
       3,
       3,
       {0, 1, 2, 0, 1, 2, 0, 1, 2},
       {1, 2, 3, 0, 5, 1, -9, 9, 0},
       0,
       2,
       0,
       5},
      // curve 1 starts earlier and ends later than curve 0; curve 3, the last,
      // reaches further still and is not looked at
      {"a middle curve widens, the last never",
       4,
       3,
       {0, 1, 2, -1, 0.5, 3, 0.5, 1, 1.5, -5, 0, 10},
       {1, 1, 1, 1, 2, 1, 0.5, 1, 1, -100, 100, 0},
       -1,
       3,
       0.5,
       2},
      // curve N-2 is the last one visited; its last value is element (N-1)T-1
      {"curve N-2 sets every range",
       3,
       3,
       {0, 1, 2, -1, 0, 3, -9, 0, 9},
       {0, 0, 0, 0, -2, 3, -10, 10, 0},
       -1,
       3,
       -2,
       3},
      {"NaN value replaces neither",
       3,
       2,
       {0, 1, 0, 1, 0, 1},
       {1, kNaN, 3, -2, 9, -9},
       0,
       1,
       -2,
       3},
      // the range starts at yobs[0]; a NaN there stays
      {"NaN first value", 3, 2, {0, 1, 0, 1, 0, 1}, {kNaN, 1, 3, -2, 9, -9}, 0, 1, kNaN, kNaN},
      {"N = 1: curve 0's times, its first value", 1, 3, {2, 3, 5}, {7, -1, 9}, 2, 5, 7, 7},
  };
  for (const Case& c : cases) {
    double tmin = -1e300, tmax = -1e300, ymin = -1e300, ymax = -1e300;
    dataranges(c.tobs.data(), c.yobs.data(), c.N, c.T, &tmin, &tmax, &ymin, &ymax);
    EXPECT_EQ(tmin, c.tmin) << c.name;
    EXPECT_EQ(tmax, c.tmax) << c.name;
    EXPECT_TRUE(same(ymin, c.ymin)) << c.name << ": ymin " << ymin;
    EXPECT_TRUE(same(ymax, c.ymax)) << c.name << ": ymax " << ymax;
  }
}

// Three curves on different grids: curves 0 and 1 give tmin = -2, tmax = 8
// (trange 10), ymin = -1, ymax = 3 (yrange 4); curve 2 lies outside both.
const std::vector<double> kTobs = {0, 2, 4, 6, -2, 1, 3, 8, -10, 0, 5, 20};
const std::vector<double> kYobs = {1, 3, 2, 0, -1, 0.5, 2, 1, -50, 50, 0, 0};

void expectall(const double* got, const std::vector<double>& want, const std::string& what) {
  for (std::size_t i = 0; i < want.size(); ++i) {
    EXPECT_DOUBLE_EQ(got[i], want[i]) << what << "[" << i << "]";
  }
}

TEST(Setuprun, FirstComponentFromTheData) {
  const int N = 3, T = 4, K = 1, B = 2;
  // With K = 1 nothing is carried in: NaN in these would leak into the start.
  const std::vector<double> none(16, kNaN);
  ::Run run;
  setuprun(&run, kTobs.data(), kYobs.data(), N, T, K, B,
           {none.data(), none.data(), none.data(), none.data()});
  EXPECT_EQ(run.N, N);
  EXPECT_EQ(run.T, T);
  EXPECT_EQ(run.K, K);
  EXPECT_EQ(run.B, B);
  EXPECT_EQ(run.tmin, -2);
  EXPECT_EQ(run.tmax, 8);
  EXPECT_EQ(run.ymin, -1);
  EXPECT_EQ(run.ymax, 3);
  // centre (tmax + tmin)/2 = 3, ends tmin + trange/4 = 0.5 and tmax - trange/4
  // = 5.5, amplitudes 0, sigma yrange/10 = 0.4
  expectall(run.theta, {3, 0.5, 5.5, 0, 0, 0.4}, "theta");
  // 0.125 trange for centre and ends, 0.1 per amplitude, yrange/10 for sigma
  expectall(run.thetascale, {1.25, 1.25, 1.25, 0.1, 0.1, 0.4}, "thetascale");
  expectall(run.shift, {0, 0}, "shift");
  expectall(run.vweight, {0.2, 0.2}, "vweight");                            // yrange/20
  expectall(run.vweightscale, {0.2, 0.2}, "vweightscale");                  // yrange/20
  expectall(run.vbumpscale, {0.5, 0.5, 0.5, 0.5, 0.5, 0.5}, "vbumpscale");  // trange/20
  expectall(run.ampsum, {0}, "ampsum");
}

// A run with K components continues from a theta of K-1 components: each
// block of the old layout keeps its order and gains the newest component's
// slot at its end. Expected layouts written out by hand.
TEST(Setuprun, OlderComponentsFromThePreviousLayout) {
  struct Case {
    const char* name;
    int N, T, K, B;
    std::vector<double> tobs, yobs;
    std::vector<double> oldtheta, oldscale, oldshift, oldweight;
    std::vector<double> theta, scale, shift, weight, weightscale, bumpscale;
  } const cases[] = {
      {"K = 2, N = 3",
       3,
       4,
       2,
       2,
       kTobs,
       kYobs,
       // c0 l0 r0 a00 a01 sigma
       {1.1, 0.6, 1.9, 0.3, -0.2, 0.7},
       {0.11, 0.12, 0.13, 0.14, 0.15, 0.16},
       {0.05, -0.03},
       {0.8, 0.9},
       // c0 c1 | l0 l1 | r0 r1 | a00 a01 | a10 a11 | sigma
       {1.1, 3, 0.6, 0.5, 1.9, 5.5, 0.3, -0.2, 0, 0, 0.7},
       {0.11, 1.25, 0.12, 1.25, 0.13, 1.25, 0.14, 0.15, 0.1, 0.1, 0.16},
       {0.05, -0.03},
       {0.8, 0.9},
       {0.2, 0.2},
       {0.5, 0.5, 0.5, 0.5, 0.5, 0.5}},
      // N = 2: ranges from curve 0, times 0..4 (trange 4), values 0..2
      {"K = 3, N = 2",
       2,
       4,
       3,
       1,
       {0, 1, 2, 4, -1, 0, 3, 9},
       {0, 2, 1, 1, -7, 7, 0, 0},
       // c0 c1 | l0 l1 | r0 r1 | a00 | a10 | sigma
       {1, 2, 0.5, 1.5, 1.5, 2.5, 0.2, -0.3, 0.9},
       {0.01, 0.02, 0.03, 0.04, 0.05, 0.06, 0.07, 0.08, 0.09},
       {0.07},
       {0.33},
       // c0 c1 c2 | l0 l1 l2 | r0 r1 r2 | a00 | a10 | a20 | sigma
       {1, 2, 2, 0.5, 1.5, 1, 1.5, 2.5, 3, 0.2, -0.3, 0, 0.9},
       {0.01, 0.02, 0.5, 0.03, 0.04, 0.5, 0.05, 0.06, 0.5, 0.07, 0.08, 0.1, 0.09},
       {0.07},
       {0.33},
       {0.1},
       {0.2, 0.2, 0.2}},
  };
  for (const Case& c : cases) {
    testhost::reset();
    ::Run run;
    setuprun(&run, c.tobs.data(), c.yobs.data(), c.N, c.T, c.K, c.B,
             {c.oldtheta.data(), c.oldshift.data(), c.oldweight.data(), c.oldscale.data()});
    const std::string n = c.name;
    expectall(run.theta, c.theta, n + ": theta");
    expectall(run.thetascale, c.scale, n + ": thetascale");
    expectall(run.shift, c.shift, n + ": shift");
    expectall(run.vweight, c.weight, n + ": vweight");
    expectall(run.vweightscale, c.weightscale, n + ": vweightscale");
    expectall(run.vbumpscale, c.bumpscale, n + ": vbumpscale");
    for (int k = 0; k < c.K; ++k) EXPECT_EQ(run.ampsum[k], 0.0) << n << ": ampsum[" << k << "]";
  }
}

}  // namespace
