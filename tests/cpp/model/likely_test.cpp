#include "bexolt.h"
#include "model/likely.h"
#include "model/state.h"

#include "testhost.h"

#include <gtest/gtest.h>

#include <cmath>
#include <cstddef>
#include <limits>
#include <string>
#include <vector>

namespace {

constexpr double kNaN = std::numeric_limits<double>::quiet_NaN();
constexpr double kSentinel = 12345.0;
constexpr double kRoot2Pi = 2.5066282745951782;
constexpr double kTwoPi = 6.283185307;

// One state of the model with its data, prior tables and scratch. The tables
// follow the host layout: heights (14 rows) then edges (15 rows), row-major
// by bin, K columns for centres and ends and K(N-1) for amplitudes.
struct Model {
  int N = 2, T = 3, K = 1, B = 0;
  std::vector<double> tobs, yobs, theta, shift, vbump, vweight, priortab;
  double tmin = 0, tmax = 2, priorsd = 0.5;
  std::vector<double> warped, interp, lwidth, rwidth, lastamp, curamp;
  std::vector<double> table = testhost::normaltable();

  enum Table { kCentre = 0, kLeft = 1, kRight = 2, kAmp = 3 };

  int ncol(int t) const { return t == kAmp ? K * (N - 1) : K; }
  std::size_t heightat(int t) const { return static_cast<std::size_t>(14 * K * t); }
  std::size_t edgeat(int t) const {
    return static_cast<std::size_t>(14 * K * (N + 2) + 15 * K * t);
  }
  // Sizes the tables (29K(N+2) doubles) with every height h and the edges of
  // every column at e0 + 0.25 j.
  void filltables(double h, const double e0[4]) {
    priortab.assign(static_cast<std::size_t>(29 * K * (N + 2)), kNaN);
    for (int t = 0; t < 4; ++t) {
      for (int q = 0; q < ncol(t); ++q) {
        for (int j = 0; j < 14; ++j) height(t, q, j) = h;
        for (int j = 0; j < 15; ++j) edge(t, q, j) = e0[t] + 0.25 * j;
      }
    }
  }
  double& height(int t, int q, int bin) { return priortab[heightat(t) + bin * ncol(t) + q]; }
  double& edge(int t, int q, int j) { return priortab[edgeat(t) + j * ncol(t) + q]; }

  // Scratch starts as NaN, the derived shift slot as a sentinel, so a value
  // read before it is written shows.
  double run() {
    const std::size_t nt = static_cast<std::size_t>(N) * T;
    warped.assign(nt, kNaN);
    interp.assign(nt, kNaN);
    lwidth.assign(K, kNaN);
    rwidth.assign(K, kNaN);
    lastamp.assign(K, kNaN);
    curamp.assign(K, kNaN);
    shift.resize(N);
    shift[N - 1] = kSentinel;
    // With K = 1 no table may be read: null pointers make sure of it.
    double* p = priortab.empty() ? nullptr : priortab.data();
    auto at = [&](std::size_t off) { return p ? p + off : nullptr; };
    return likely(theta.data(), vweight.data(), vbump.data(), B, shift.data(), tobs.data(),
                  yobs.data(), K, N, T, at(heightat(0)), at(heightat(1)), at(heightat(2)),
                  at(heightat(3)), at(edgeat(0)), at(edgeat(1)), at(edgeat(2)), at(edgeat(3)), tmin,
                  tmax, priorsd, warped.data(), interp.data(), lwidth.data(), rwidth.data(),
                  lastamp.data(), curamp.data(), table.data());
  }

  // The log posterior with the given amplitude terms, as the sampler
  // evaluates it (K = 1: no table is read).
  double posterior(int amplitude) {
    run();
    const PriorTables none = {};
    const ::Model md = {N,    T,   K,   B,       tobs.data(),  yobs.data(), tmin,
                        tmax, 0.0, 0.0, priorsd, table.data(), none,        amplitude};
    const Workspace ws = {warped.data(), interp.data(),  lwidth.data(),
                          rwidth.data(), lastamp.data(), curamp.data()};
    return logposterior(md, theta.data(), vweight.data(), vbump.data(), shift.data(), ws, 1.0);
  }

  // The same with an offset and a log scale per curve (height: 2N slots,
  // the last curve's written) over the value range [ymin, ymax].
  double posteriorh(std::vector<double>* height, double ymin, double ymax) {
    run();
    const PriorTables none = {};
    const ::Model md = {N,    T,    K,    B,       tobs.data(),  yobs.data(), tmin,
                        tmax, ymin, ymax, priorsd, table.data(), none,        kAmplitudeScale};
    std::vector<double> yscaled(static_cast<std::size_t>(N) * T, kNaN);
    Workspace ws = {warped.data(), interp.data(),  lwidth.data(),
                    rwidth.data(), lastamp.data(), curamp.data()};
    ws.yscaled = yscaled.data();
    return logposteriorh(md, theta.data(), vweight.data(), vbump.data(), shift.data(),
                         height->data(), ws, 1.0);
  }
};

// N = 2, T = 3, K = 1: centre 1, ends 0.5 and 1.5, amplitude 0, sigma 1.
Model example1() {
  Model m;
  m.tobs = {0, 1, 2, 0, 1, 2};
  m.yobs = {0, 1, 0, 0, 2, 0};
  m.theta = {1, 0.5, 1.5, 0, 1};
  m.shift = {0, 0};
  return m;
}

Model example2() {
  Model m = example1();
  m.B = 1;
  m.vbump = {0, 1, 2};
  m.vweight = {0.5};
  return m;
}

// T = 5, amplitude 0.5, shift 0.25: both curves move and warp.
Model example3() {
  Model m;
  m.T = 5;
  m.tobs = {0, 0.5, 1, 1.5, 2, 0, 0.5, 1, 1.5, 2};
  m.yobs = {0, 1, 2, 1, 0, 0, 1, 2, 1, 0};
  m.theta = {1, 0.5, 1.5, 0.5, 1};
  m.shift = {0.25, 0};
  return m;
}

// N = 3, T = 6, K = 2, B = 1 on three different time grids; component 0 is
// an older one with histogram heights 0.5 + 0.1 j, the newest component's
// columns are all zero (and must be ignored).
Model threecurves() {
  Model m;
  m.N = 3;
  m.T = 6;
  m.K = 2;
  m.B = 1;
  m.tobs = {0, .4, .8, 1.2, 1.6, 2, .1, .5, .9, 1.3, 1.7, 2.1, -.1, .3, .7, 1.1, 1.5, 1.9};
  m.yobs = {0, .8, 1.5, 1.1, .3, 0, .1, .9, 1.4, 1, .2, -.1, 0, .5, 1.6, 1.2, .4, .1};
  // c0 c1 | l0 l1 | r0 r1 | a00 a01 | a10 a11 | sigma
  m.theta = {.8, 1.3, .4, 1.0, 1.2, 1.8, .3, -.2, -.25, .1, .3};
  m.shift = {.05, -.08, 0};
  m.vbump = {.2, 1, 1.9};
  m.vweight = {.2};
  const double e0[4] = {-1, -1, -1, -1.75};
  m.filltables(0, e0);
  for (int j = 0; j < 14; ++j) {
    for (int t = 0; t < 3; ++t) m.height(t, 0, j) = 0.5 + 0.1 * j;
    m.height(Model::kAmp, 0, j) = 0.5 + 0.1 * j;  // a00
    m.height(Model::kAmp, 1, j) = 0.5 + 0.1 * j;  // a01
  }
  return m;
}

// Reference values: R 4.2, lik() of model/reference.R, an implementation of
// the model that shares nothing with src/ (warp by bisection on
// tau - h b(tau) = s, approx(rule = 2) for the interpolation, the table read
// as pnorm((i - 301)/100)); `Rscript reference.R` prints every value below.
// The warp's closed form is within ~2e-7 of the bisection, hence the
// tolerances of the warped rows.
TEST(Likely, WorkedExamples) {
  struct Case {
    const char* name;
    Model (*make)();
    double want, tol;
    std::vector<double> warped;  // R: lik(...)$warped, curve-major
  } const cases[] = {
      {"N=2, T=3, no warp", example1, 1.5714680835562325, 1e-12, {0, 1, 2, 0, 1, 2}},
      {"with one variance bump", example2, 1.5354021961688167, 1e-12, {0, 1, 2, 0, 1, 2}},
      {"shifted and warped",
       example3,
       -3.9398360757151774,
       1e-6,
       {0.25, 1.0490645687259568, 1.37205400108635711, 1.75, 2.25, -0.25, 0.25, 0.62794599891364289,
        0.95093543127404279, 1.75}},
      {"three curves, two components",
       threecurves,
       8.7735928314638567,
       1e-5,
       {0.05, 0.46027007491728411, 0.98097843647156013, 1.1694225204400601, 1.6204789742798582,
        2.05, 0.02, 0.41905697492970057, 0.71734781944827242, 1.2556976774928044,
        1.6328315978564496, 2.02, -0.07, 0.33, 0.68353115038381018, 1.1539803872069210,
        1.5634545549655654, 1.93}},
  };
  for (const Case& c : cases) {
    Model m = c.make();
    const double got = m.run();
    EXPECT_NEAR(got, c.want, c.tol) << c.name;
    for (std::size_t i = 0; i < c.warped.size(); ++i) {
      EXPECT_NEAR(m.warped.at(i), c.warped[i], 1e-6) << c.name << ", warped[" << i << "]";
    }
  }
}

// Example 1 by hand: four truncated-normal factors whose bounds standardize
// to +-2 (entries 501 and 101), and two pairs with residuals (0, -1, 0).
TEST(Likely, FirstExampleByHand) {
  Model m = example1();
  const std::vector<double>& P = m.table;
  const double z = P[501] - P[101];
  const double fshift = (1 / 0.25) / (0.25 * kRoot2Pi) / z;  // dens(0; 0.25, -0.5, 0.5)
  const double famp = (1 / 0.5) / (0.5 * kRoot2Pi) / z;      // dens(0; 0.5, -1, 1)
  const double ell = -(0.5 + 1.5 * std::log(kTwoPi));
  EXPECT_NEAR(m.run(), std::log(fshift * famp * fshift * famp) + ell, 1e-13);
  EXPECT_EQ(m.shift[1], 0.0);
}

// Derived slots: the last shift is the negated running sum, the last
// curve's amplitudes the negated sums from +0.0, and the scratch holds the
// widths and the last curve's amplitudes.
TEST(Likely, DerivedLastCurveAndScratch) {
  Model m = threecurves();
  m.run();
  EXPECT_EQ(m.shift[2], (0.0 - 0.05) - (-0.08));
  const double last0 = -((0.0 + 0.3) + -0.2), last1 = -((0.0 + -0.25) + 0.1);
  EXPECT_EQ(m.lastamp[0], last0);
  EXPECT_EQ(m.lastamp[1], last1);
  EXPECT_EQ(m.curamp[0], last0);
  EXPECT_EQ(m.curamp[1], last1);
  EXPECT_EQ(m.lwidth[0], 0.8 - 0.4);
  EXPECT_EQ(m.lwidth[1], 1.3 - 1.0);
  EXPECT_EQ(m.rwidth[0], 1.2 - 0.8);
  EXPECT_EQ(m.rwidth[1], 1.8 - 1.3);
}

// The noise variance at t is sigma^2 + 2 k(t)^2 (w_0^2 + ... + w_{B-1}^2),
// with k(t) the sum of all bumps. The data of example 1 have residuals
// (0, -1, 0) at times (0, 1, 2) in both pairs, so
// l = -sum_V [d_V^2/(2 v_V) + log sqrt(2pi v_V)], with v_V worked out by hand.
TEST(Likely, NoiseVarianceFromBumpsAndWeights) {
  struct Case {
    const char* name;
    double sigma;
    std::vector<double> vbump, vweight;
    double v[3];
  } const cases[] = {
      {"no bumps", 1, {}, {}, {1, 1, 1}},
      {"sigma 2", 2, {}, {}, {4, 4, 4}},
      {"one bump, centre at 1", 1, {0, 1, 2}, {0.5}, {1, 1.5, 1}},
      // k(1) = 2: each weight multiplies the sum of both bumps
      {"two equal bumps", 1, {0, 1, 2, 0, 1, 2}, {0.5, 0.25}, {1, 1 + 2 * 4 * 0.3125, 1}},
      // k(0) = 1 (second bump's centre), k(1) = 1 (first's centre, second's end)
      {"two shifted bumps", 1, {0, 1, 2, -1, 0, 1}, {0.5, 0.25}, {1.625, 1.625, 1}},
      // t = 1 is this bump's left end (nothing), t = 2 its centre
      {"bump centred at 2", 1, {1, 2, 3}, {0.5}, {1, 1, 1.5}},
  };
  const std::vector<double> P = testhost::normaltable();
  const double z = P[501] - P[101];
  const double fshift = (1 / 0.25) / (0.25 * kRoot2Pi) / z;
  const double famp = (1 / 0.5) / (0.5 * kRoot2Pi) / z;
  const double d[3] = {0, -1, 0};
  for (const Case& c : cases) {
    Model m = example1();
    m.theta[4] = c.sigma;
    m.B = static_cast<int>(c.vweight.size());
    m.vbump = c.vbump;
    m.vweight = c.vweight;
    double ell = 0;
    for (int V = 0; V < 3; ++V) ell -= d[V] * d[V] / (2 * c.v[V]) + 0.5 * std::log(kTwoPi * c.v[V]);
    EXPECT_NEAR(m.run(), std::log(fshift * famp * fshift * famp) + ell, 1e-12) << c.name;
  }
}

// K = 2, N = 2 on the data of example 1 with zero amplitudes (no warp). The
// older component 0 sits at centre 1.0, ends 0.5 and 1.5, amplitude 0; its
// edges run e0, e0 + 0.25, ..., e0 + 3.5 with every height 1, and the newest
// component's columns are all 0. The value of the baseline is example 1 with
// one more amplitude factor, the older component's derived last amplitude.
Model histbase() {
  Model m = example1();
  m.K = 2;
  // c0 c1 | l0 l1 | r0 r1 | a00 | a10 | sigma
  m.theta = {1.0, 1.0, 0.5, 0.5, 1.5, 1.5, 0, 0, 1};
  const double e0[4] = {0, 0, 0, -1.75};
  m.filltables(1, e0);
  for (int t = 0; t < 4; ++t) {
    for (int j = 0; j < 14; ++j) m.height(t, 1, j) = 0;
  }
  return m;
}

TEST(Likely, HistogramBaselineCountsEveryDerivedAmplitude) {
  Model m = histbase();
  const std::vector<double>& P = m.table;
  const double z = P[501] - P[101];
  const double fshift = (1 / 0.25) / (0.25 * kRoot2Pi) / z;
  const double famp = (1 / 0.5) / (0.5 * kRoot2Pi) / z;
  const double ell = -(0.5 + 1.5 * std::log(kTwoPi));
  EXPECT_NEAR(m.run(), std::log(fshift * famp * fshift * famp * famp) + ell, 1e-13);
}

// Each row changes one element or one bin of the older component's tables and
// names the factor the prior must gain: log(height) of the bin that holds the
// value (an interior edge belongs to the lower bin), nothing outside the edges,
// or a zero prior, which returns exactly 0.0 before any warping.
TEST(Likely, HistogramBinRule) {
  struct Case {
    const char* name;
    int slot;             // element of theta to set, or -1
    double value;         // its value
    int table, col, bin;  // bin to change (bin -1: all 14)
    double height;
    bool zero;    // expect the zero-prior return
    double gain;  // otherwise: expected change of the result
  } const cases[] = {
      {"centre on edge 4 takes bin 3", -1, 0, Model::kCentre, 0, 3, 0, true, 0},
      {"centre on edge 4: bin 4 does not count", -1, 0, Model::kCentre, 0, 4, 0, false, 0},
      {"centre on edge 4, bin 3 of height 2", -1, 0, Model::kCentre, 0, 3, 2, false, std::log(2.0)},
      {"centre on edge 0 takes bin 0", 0, 0.0, Model::kCentre, 0, 0, 3, false, std::log(3.0)},
      {"centre on edge 14 takes bin 13", 0, 3.5, Model::kCentre, 0, 13, 3, false, std::log(3.0)},
      {"centre just inside edge 14", 0, std::nextafter(3.5, 0.0), Model::kCentre, 0, 13, 0, true,
       0},
      {"centre below edge 0: factor 1", 0, -0.1, Model::kCentre, 0, -1, 0, false, 0},
      {"centre above edge 14: factor 1", 0, 3.6, Model::kCentre, 0, -1, 0, false, 0},
      {"NaN centre: factor 1", 0, kNaN, Model::kCentre, 0, -1, 0, false, 0},
      {"left end on edge 2 takes bin 1", -1, 0, Model::kLeft, 0, 1, 2, false, std::log(2.0)},
      {"right end on edge 6 takes bin 5", -1, 0, Model::kRight, 0, 5, 3, false, std::log(3.0)},
      {"right end: bin 6 does not count", -1, 0, Model::kRight, 0, 6, 0, false, 0},
      {"amplitude 0 on edge 7 takes bin 6", -1, 0, Model::kAmp, 0, 6, 0.5, false, std::log(0.5)},
      {"amplitude: zero bin", -1, 0, Model::kAmp, 0, 6, 0, true, 0},
      {"newest centre column ignored", -1, 0, Model::kCentre, 1, -1, 5, false, 0},
      {"newest amplitude column ignored", -1, 0, Model::kAmp, 1, -1, 5, false, 0},
  };
  for (const Case& c : cases) {
    Model ref = histbase();
    if (c.slot >= 0) ref.theta[c.slot] = c.value;
    Model m = ref;
    const double base = ref.run();
    for (int j = 0; j < 14; ++j) {
      if (c.bin < 0 || c.bin == j) m.height(c.table, c.col, j) = c.height;
    }
    const double got = m.run();
    if (c.zero) {
      EXPECT_EQ(got, 0.0) << c.name;
      EXPECT_FALSE(std::signbit(got)) << c.name;
      // Returned before the warp: the derived shift and the scratch untouched.
      EXPECT_EQ(m.shift[1], kSentinel) << c.name;
      EXPECT_TRUE(std::isnan(m.warped[0]) && std::isnan(m.lwidth[0])) << c.name;
      EXPECT_FALSE(std::isnan(m.lastamp[0])) << c.name << ": lastamp is written first";
    } else {
      EXPECT_NEAR(got, base + c.gain, 1e-12) << c.name;
      EXPECT_EQ(m.shift[1], 0.0) << c.name;
    }
  }
}

// The zero-prior test sits after the free shifts and the newest amplitudes:
// an underflow there returns 0.0 at once. An underflow that only the last
// curve's factors bring about is not caught and gives log(0).
TEST(Likely, UnderflowingPrior) {
  Model early = example1();
  early.shift[0] = 100;  // exp(-100^2 / (2 * 0.25^2)) == 0
  EXPECT_EQ(early.run(), 0.0);
  EXPECT_EQ(early.shift[1], kSentinel);

  // shift 7.1: each shift factor ~ 1e-175, so the product survives the free
  // curve's factors and underflows only with the last curve's. R 4.2: lik()
  // of model/reference.R gives -Inf for the same state.
  Model late = example1();
  late.shift[0] = 7.1;
  const double got = late.run();
  EXPECT_TRUE(std::isinf(got) && got < 0) << got;
  EXPECT_EQ(late.shift[1], -7.1);
}

// N = 1: no pairs, only the last curve's factors (and the older components'
// histograms when K = 2). The single shift slot becomes +0.0 and every derived
// amplitude -0.0, the negated empty sum.
TEST(Likely, SingleCurve) {
  const std::vector<double> P = testhost::normaltable();
  const double z = P[501] - P[101];
  const double fshift = (1 / 0.25) / (0.25 * kRoot2Pi) / z;  // dens(+0; 0.25, -0.5, 0.5)
  const double famp = (1 / 0.5) / (0.5 * kRoot2Pi) / z;      // dens(-0; 0.5, -1, 1)
  struct Case {
    const char* name;
    int K;
    std::vector<double> theta;  // c.. | l.. | r.. | sigma
    double histfactor;
  } const cases[] = {
      {"K = 1", 1, {1, 0.5, 1.5, 1}, 1},
      // older centre 1.0 on edge 4 of 0, 0.25, ...: bin 3 has height 2
      {"K = 2", 2, {1, 1.2, 0.5, 0.9, 1.5, 1.6, 1}, 2},
  };
  for (const Case& c : cases) {
    Model m;
    m.N = 1;
    m.K = c.K;
    m.tobs = {0, 1, 2};
    m.yobs = {3, 1, 2};
    m.theta = c.theta;
    m.shift = {-5};
    if (c.K > 1) {
      const double e0[4] = {0, 0, 0, 0};
      m.filltables(1, e0);
      m.height(Model::kCentre, 0, 3) = 2;
    }
    const double got = m.run();
    double prior = fshift;
    for (int k = 0; k < c.K; ++k) prior *= famp;
    EXPECT_NEAR(got, std::log(prior * c.histfactor), 1e-13) << c.name;
    EXPECT_EQ(m.shift[0], 0.0) << c.name;
    EXPECT_FALSE(std::signbit(m.shift[0])) << c.name << ": shift must be +0.0";
    for (int k = 0; k < c.K; ++k) {
      EXPECT_EQ(m.lastamp[k], 0.0) << c.name << ", k = " << k;
      EXPECT_TRUE(std::signbit(m.lastamp[k])) << c.name << ", k = " << k << ": must be -0.0";
    }
    // the only curve is shifted by +0.0 and not warped
    for (int i = 0; i < 3; ++i) EXPECT_EQ(m.warped[i], m.tobs[i]) << c.name;
  }
}

// interp holds, after the call, every curve read at the last curve's warped
// times. Curve 0 (times 0..3, values 5 7 4 4.5) is read at -1 (below its first
// time), 0.5 (inside a segment), 2 (one of its own times) and 3.5 (above its
// last time). Curve 1 first reads curve 0 at 0.5, so the entry for -1 must be
// written afresh, not left from curve 1's pass.
// R 4.2: approx(c(0,1,2,3), c(5,7,4,4.5), xout = c(-1,.5,2,3.5), rule = 2)$y
TEST(Likely, InterpolationAndEnds) {
  Model m;
  m.N = 3;
  m.T = 4;
  m.tobs = {0, 1, 2, 3, 0.5, 1, 2, 3, -1, 0.5, 2, 3.5};
  m.yobs = {5, 7, 4, 4.5, 2, 1, 0, 1, 1, 2, 3, 3};
  m.theta = {1, 0.5, 1.5, 0, 0, 1};
  m.shift = {0, 0, 0};
  const double got = m.run();
  const double want0[4] = {5, 6, 4, 4.5};
  // curve 1 (0.5, 1, 2, 3 -> 2, 1, 0, 1) read at -1, 0.5, 2, 3.5
  const double want1[4] = {2, 2, 0, 1};
  for (int V = 0; V < 4; ++V) {
    EXPECT_DOUBLE_EQ(m.interp[V], want0[V]) << "curve 0 at " << m.tobs[8 + V];
    EXPECT_DOUBLE_EQ(m.interp[4 + V], want1[V]) << "curve 1 at " << m.tobs[8 + V];
    EXPECT_DOUBLE_EQ(m.interp[8 + V], m.yobs[8 + V]) << "curve 2 at its own time " << V;
  }
  // R 4.2: lik() on the same state, model/reference.R
  EXPECT_NEAR(got, -17.572217496959347, 1e-12);
}

// K = 3, N = 3: two older components. Each row doubles every height of one
// column; the prior gains log 2 exactly when that column belongs to an older
// element: centres, left and right ends by component k, amplitudes by
// k(N-1) + i (columns 0..3), the newest component's columns never.
TEST(Likely, HistogramColumnsOfOlderComponents) {
  struct Case {
    int table, col;
    bool read;
  } const cases[] = {
      {Model::kCentre, 0, true}, {Model::kCentre, 1, true}, {Model::kCentre, 2, false},
      {Model::kLeft, 1, true},   {Model::kLeft, 2, false},  {Model::kRight, 1, true},
      {Model::kRight, 2, false}, {Model::kAmp, 0, true},    {Model::kAmp, 1, true},
      {Model::kAmp, 2, true},    {Model::kAmp, 3, true},    {Model::kAmp, 4, false},
      {Model::kAmp, 5, false},
  };
  const char* names[] = {"centre", "left", "right", "amplitude"};
  auto make = [] {
    Model m;
    m.N = 3;
    m.K = 3;
    m.tobs = {0, 1, 2, 0, 1, 2, 0, 1, 2};
    m.yobs = {0, 1, 0, 0, 2, 0, 0, 1.5, 0};
    // c0 c1 c2 | l0 l1 l2 | r0 r1 r2 | a00 a01 | a10 a11 | a20 a21 | sigma
    m.theta = {1, 1, 1, 0.5, 0.5, 0.5, 1.5, 1.5, 1.5, 0, 0, 0, 0, 0, 0, 1};
    m.shift = {0, 0, 0};
    const double e0[4] = {0.1, 0.1, 0.1, -1.6};  // no value on an edge
    m.filltables(1, e0);
    return m;
  };
  const double base = make().run();
  for (const Case& c : cases) {
    Model m = make();
    for (int j = 0; j < 14; ++j) m.height(c.table, c.col, j) = 2;
    EXPECT_NEAR(m.run(), base + (c.read ? std::log(2.0) : 0.0), 1e-12)
        << names[c.table] << " column " << c.col;
  }
}

TEST(Kernel, BiweightBumps) {
  const double nan = kNaN;
  struct Case {
    const char* name;
    std::vector<double> bumps;
    double t, want;  // hand computation: (1 - u^2)^2 with u the scaled distance
  } const cases[] = {
      {"left half", {0, 1, 2}, 0.5, 9.0 / 16},
      {"centre", {0, 1, 2}, 1.0, 1.0},
      {"right half", {0, 1, 2}, 1.5, 9.0 / 16},
      {"left end", {0, 1, 2}, 0.0, 0.0},
      {"right end", {0, 1, 2}, 2.0, 0.0},
      {"outside", {0, 1, 2}, -1.0, 0.0},
      {"NaN time", {0, 1, 2}, nan, 0.0},
      // unequal sides: each side scaled by its own width
      {"wide right side", {0, 1, 3}, 2.0, 9.0 / 16},
      {"narrow left side", {0.5, 1, 3}, 0.75, 9.0 / 16},
      // a side of zero width is never entered, the centre belongs to the left
      {"zero-width left side at the centre", {1, 1, 2}, 1.0, 0.0},
      {"zero-width right side", {0, 1, 1}, 1.0, 1.0},
      {"two bumps add", {0, 1, 2, 0.5, 1.5, 2.5}, 1.0, 1.0 + 9.0 / 16},
      {"no bumps", {}, 1.0, 0.0},
  };
  for (const Case& c : cases) {
    std::vector<double> b = c.bumps;
    const int B = static_cast<int>(b.size() / 3);
    EXPECT_DOUBLE_EQ(kernel(b.data(), c.t, B), c.want) << c.name;
  }
  double one[3] = {0, 1, 2};
  EXPECT_EQ(kernel(one, 1.0, -1), 0.0) << "negative B";
}

// An offset per ordered pair integrated out, by hand: in example 1 each pair
// has differences (0, -+1, 0) with variance 1, so sa = 1/2, sd = -+1/2 and
// sp = 3/2; the centred sum is sa - sd^2/sp = 1/3, and the log term gains
// -log(pi/sp)/2. With the bump of example 2 the variances are (1, 1.5, 1):
// sa = 1/3, sd = -+1/3, sp = 4/3, so the centred sum is 1/4. Both pairs give
// the same, so the pair average is the one pair's value. Adding a constant to
// one curve changes nothing; without the offsets it does.
TEST(Likely, OffsetsIntegratedOutByHand) {
  const double pi = 3.141592653589793;
  struct Case {
    const char* name;
    Model (*make)();
    double raw, sa, sp;  // sum of d^2/(2v) before and after centring; sum of 1/(2v)
    std::vector<double> var;
  } const cases[] = {
      {"example 1", example1, 0.5, 1.0 / 3, 1.5, {1, 1, 1}},
      {"with one variance bump", example2, 1.0 / 3, 0.25, 4.0 / 3, {1, 1.5, 1}},
  };
  for (const Case& c : cases) {
    Model m = c.make();
    const double none = m.posterior(kAmplitudeNone);
    EXPECT_EQ(none, m.run()) << c.name;
    double sb = 0;
    for (double v : c.var) sb += std::log(std::sqrt(kTwoPi * v));
    const double logprior = none + (c.raw + sb);
    const double want = logprior - (c.sa + sb - 0.5 * std::log(pi / c.sp));
    EXPECT_NEAR(m.posterior(kAmplitudeOffset), want, 1e-13) << c.name;
    Model lifted = c.make();
    for (int i = 0; i < lifted.T; ++i) lifted.yobs[lifted.T + i] += 5.25;
    EXPECT_NEAR(lifted.posterior(kAmplitudeOffset), m.posterior(kAmplitudeOffset), 1e-12) << c.name;
    EXPECT_GT(std::fabs(lifted.posterior(kAmplitudeNone) - none), 1) << c.name;
  }
}

// An offset and a log scale per curve: the log posterior is the raw model's
// on the values (y_i - alpha_i) / exp(lambda_i), formed here by hand, plus
// the heights' normal log priors on the free curve (sd the value range and
// 0.5), with no Jacobian term (it is -(T/N) times the sum of the log
// scales, zero); the last curve's terms are written as minus the free
// ones'. At zero heights only the prior is added.
TEST(Likely, HeightsTransformTheComparedValues) {
  struct Case {
    const char* name;
    Model (*make)();
    double alpha, lambda;
  } const cases[] = {
      {"example 1", example1, 0.3, 0.2},
      {"with one variance bump", example2, -0.45, -0.35},
      {"shifted and warped", example3, 0.7, 0.5},
      {"zero heights", example3, 0.0, 0.0},
  };
  const double ymin = -0.5, ymax = 1.5;  // prior sd of the offsets: 2
  for (const Case& c : cases) {
    Model m = c.make();
    std::vector<double> height = {c.alpha, kSentinel, c.lambda, kSentinel};
    const double got = m.posteriorh(&height, ymin, ymax);
    EXPECT_EQ(height[1], -c.alpha) << c.name << ": derived offset";
    EXPECT_EQ(height[3], -c.lambda) << c.name << ": derived log scale";
    Model t = c.make();
    for (int j = 0; j < 2; ++j) {
      const double a = j == 0 ? c.alpha : -c.alpha, l = j == 0 ? c.lambda : -c.lambda;
      for (int i = 0; i < t.T; ++i) t.yobs[j * t.T + i] = (t.yobs[j * t.T + i] - a) / std::exp(l);
    }
    const double prior = -std::log(2 * std::sqrt(kTwoPi)) - 0.5 * (c.alpha / 2) * (c.alpha / 2) -
                         std::log(0.5 * std::sqrt(kTwoPi)) -
                         0.5 * (c.lambda / 0.5) * (c.lambda / 0.5);
    EXPECT_NEAR(got, t.posterior(kAmplitudeNone) + prior, 1e-12) << c.name;
    if (c.alpha != 0.0) {
      EXPECT_GT(std::fabs(got - prior - m.posterior(kAmplitudeNone)), 1e-3) << c.name;
    } else {
      EXPECT_NEAR(got, m.posterior(kAmplitudeNone) + prior, 1e-12) << c.name;
    }
  }
}

}  // namespace
