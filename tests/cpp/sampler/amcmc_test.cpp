// The driver: burn-in, adaptation and storing schedule, rows and their
// stride, the best row, progress lines and interrupt checks; the order of the
// blocks in a sweep and the invariants that every block keeps.
#include "bexolt.h"
#include "sampler/sampler.h"

#include "rig.h"
#include "testhost.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <cmath>
#include <functional>
#include <limits>
#include <sstream>
#include <stdexcept>
#include <string>
#include <vector>

namespace {

using rig::onetry;
using rig::Rig;

const double kNaN = std::numeric_limits<double>::quiet_NaN();

// One call of amcmc on the rig's data and starting state, with every output
// filled with sentinels and room for two rows more than the call should
// write. The ranges handed over are those of Rig::runmodel().
struct Call {
  Call(int N, int K, int B, int niter, int nsweep, int nburn)
      : r(N, K, B), niter(niter), nsweep(nsweep), nburn(nburn) {
    // two bumps inside tmin - bumpgap .. thigh + bumpgap = -0.52 .. 1.72
    if (B == 2) r.vbump = {0.0, 0.3, 0.6, 0.8, 1.1, 1.4};
    M = niter > nburn ? niter - nburn : 0;
    const std::size_t cap = static_cast<std::size_t>(M) + 2;
    thetachain.assign(cap * r.P, kNaN);
    shiftchain.assign(cap * (N - 1), kNaN);
    vweightchain.assign(cap * B, kNaN);
    vbumpchain.assign(cap * 3 * B, kNaN);
    tunedscale.assign(r.P, -1);
  }

  void run(Path path = kPathCached) {
    ampsum.assign(r.K, 0);
    const PriorTables& pt = r.pt;
    if (path == kPathReference) {
      const Chains out = {thetachain.data(),
                          shiftchain.data(),
                          vweightchain.data(),
                          vbumpchain.data(),
                          tunedscale.data(),
                          &bestindex,
                          nullptr};
      Options opt;
      opt.path = kPathReference;
      amcmcpath(r.runmodel(), {niter, nsweep, nburn}, r.runstart(), r.workspace(), ampsum.data(),
                out, opt);
      return;
    }
    amcmc(r.tobs.data(), r.yobs.data(), r.K, niter, nsweep, nburn, r.N, r.T, r.priorsd,
          r.thetascale.data(), r.shift.data(), r.theta.data(), r.vweightscale.data(),
          r.vweight.data(), r.vbump.data(), r.vbumpscale.data(), r.B, pt.cheight, pt.lheight,
          pt.rheight, pt.aheight, pt.cedge, pt.ledge, pt.redge, pt.aedge, -0.5, 1.5, 0.5, 2.5,
          r.pnormtab.data(), thetachain.data(), shiftchain.data(), vweightchain.data(),
          vbumpchain.data(), tunedscale.data(), &bestindex, r.warped.data(), r.interp.data(),
          r.lwidth.data(), r.rwidth.data(), r.lastamp.data(), r.curamp.data(), ampsum.data());
  }

  // Row m of each chain.
  std::vector<double> theta(int m) const { return row(thetachain, m, r.P); }
  std::vector<double> shift(int m) const { return row(shiftchain, m, r.N - 1); }
  std::vector<double> vweight(int m) const { return row(vweightchain, m, r.B); }
  std::vector<double> vbump(int m) const { return row(vbumpchain, m, 3 * r.B); }
  static std::vector<double> row(const std::vector<double>& chain, int m, int width) {
    return std::vector<double>(chain.begin() + m * width, chain.begin() + (m + 1) * width);
  }

  // The log posterior of stored row m.
  double logpost(int m) { return r.logpost(theta(m), shift(m), vweight(m), vbump(m)); }

  // Every chain element from row `rows` on still holds its sentinel.
  ::testing::AssertionResult untouchedfrom(int rows) const {
    const std::vector<double>* chains[] = {&thetachain, &shiftchain, &vweightchain, &vbumpchain};
    const int widths[] = {r.P, r.N - 1, r.B, 3 * r.B};
    for (int c = 0; c < 4; ++c) {
      for (std::size_t e = static_cast<std::size_t>(rows) * widths[c]; e < chains[c]->size(); ++e) {
        if (!std::isnan((*chains[c])[e])) {
          return ::testing::AssertionFailure() << "chain " << c << " element " << e << " written";
        }
      }
    }
    return ::testing::AssertionSuccess();
  }

  Rig r;
  int niter, nsweep, nburn, M;
  std::vector<double> thetachain, shiftchain, vweightchain, vbumpchain, tunedscale;
  int bestindex = -7;
  std::vector<double> ampsum;
};

// The lower bound of each theta scale of the rig (trange = 2, T = 5).
double lowerbound(const Rig& r, int e) {
  if (e == r.P - 1) return 2.0 / 1000;
  if (e >= 3 * r.K) return 0.0001;
  return 2.0 / (4 * 5);
}

// Without sweeps no proposal is accepted, so every adaptation narrows every
// scale: the number of narrowings in tunedscale counts the adaptations, and
// no integer is drawn at all. Every row repeats the starting state, whose
// log posterior ties with it, so bestindex stays 1.
TEST(Amcmc, BurnInScheduleWithoutSweeps) {
  struct Case {
    int nburn, niter, narrowings;  // narrowings < 0: no row, tunedscale not written
  } const cases[] = {
      {0, 3, 0},   {29, 32, 0},   {30, 33, 0},  {31, 34, 1},  {45, 48, 1}, {60, 63, 1}, {61, 64, 2},
      {91, 95, 3}, {121, 124, 4}, {10, 10, -1}, {12, 10, -1}, {0, 0, -1},  {5, -3, -1},
  };
  for (const Case& c : cases) {
    const std::string row =
        "nburn " + std::to_string(c.nburn) + ", niter " + std::to_string(c.niter);
    testhost::reset();
    Call call(3, 2, 1, c.niter, 0, c.nburn);
    call.run();
    const Rig& r = call.r;
    EXPECT_EQ(testhost::consumed(), 0u) << row;
    EXPECT_EQ(testhost::interrupt_checks(), std::max(c.niter, 0)) << row;
    EXPECT_EQ(call.bestindex, 1) << row;
    for (int m = 0; m < call.M; ++m) {
      EXPECT_EQ(call.theta(m), r.theta) << row << ", row " << m;
      EXPECT_EQ(call.shift(m), std::vector<double>(r.shift.begin(), r.shift.end() - 1))
          << row << ", row " << m;
      EXPECT_EQ(call.vweight(m), r.vweight) << row << ", row " << m;
      EXPECT_EQ(call.vbump(m), r.vbump) << row << ", row " << m;
    }
    EXPECT_TRUE(call.untouchedfrom(call.M)) << row;
    for (int e = 0; e < r.P; ++e) {
      double want = -1;
      if (c.narrowings >= 0) {
        want = r.thetascale[e];
        for (int n = 0; n < c.narrowings; ++n)
          want = std::max(want - 0.25 * want, lowerbound(r, e));
      }
      EXPECT_DOUBLE_EQ(call.tunedscale[e], want) << row << ", tunedscale " << e;
    }
  }
}

TEST(Amcmc, ProgressLineEveryTwoHundredIterations) {
  struct Case {
    int niter;
    const char* want;
  } const cases[] = {
      {199, ""},
      {200, "progress: 200 chains.\n"},
      {450, "progress: 200 chains.\nprogress: 400 chains.\n"},
  };
  for (const Case& c : cases) {
    testhost::reset();
    Call call(2, 1, 0, c.niter, 0, 0);
    call.run();
    EXPECT_EQ(testhost::console(), c.want) << "niter " << c.niter;
  }
}

// An interrupt abandons the call at the start of an iteration: the rows of
// the iterations before it are stored and nothing after.
TEST(Amcmc, InterruptStopsAtTheStartOfAnIteration) {
  Call call(2, 1, 0, 10, 0, 0);
  testhost::interrupt_after(3);
  EXPECT_THROW(call.run(), std::runtime_error);
  EXPECT_EQ(testhost::interrupt_checks(), 4);
  EXPECT_EQ(call.theta(2), call.r.theta);
  EXPECT_TRUE(call.untouchedfrom(3));
}

// The rule for bestindex re-derived from the stored rows: the first row whose
// log posterior exceeds every earlier one and the starting state's.
int bestrow(Call& call) {
  double best = call.r.logpost();
  int index = 1;
  for (int m = 0; m < call.M; ++m) {
    const double lp = call.logpost(m);
    if (lp > best) {
      best = lp;
      index = m + 1;
    }
  }
  return index;
}

// Two runs whose burn-in periods hold the same adaptations follow the same
// trajectory for the same integers, so their rows must line up with the
// offset of their burn-in lengths: rows hold iterations nburn+1..niter, at
// the stride of each chain, with tunedscale taken at the first stored row.
TEST(Amcmc, RowsHoldTheIterationsAfterBurnIn) {
  struct Case {
    int nburn, reference;  // same adaptations: none, or one at iteration 30
  } const cases[] = {{30, 0}, {45, 31}, {59, 31}};
  const std::vector<int> script = rig::randomscript(400000, 11);
  for (const Case& c : cases) {
    const std::string row =
        "nburn " + std::to_string(c.nburn) + " against " + std::to_string(c.reference);
    testhost::reset();
    Call a(3, 2, 1, 70, 2, c.nburn), b(3, 2, 1, 70, 2, c.reference);
    testhost::script(script);
    a.run();
    const std::size_t used = testhost::consumed();
    EXPECT_EQ(testhost::interrupt_checks(), 70) << row << ": once per iteration";
    testhost::script(script);
    b.run();
    EXPECT_EQ(testhost::consumed(), used) << row;
    const int off = c.nburn - c.reference;
    for (int m = 0; m < a.M; ++m) {
      EXPECT_EQ(a.theta(m), b.theta(m + off)) << row << ", row " << m;
      EXPECT_EQ(a.shift(m), b.shift(m + off)) << row << ", row " << m;
      EXPECT_EQ(a.vweight(m), b.vweight(m + off)) << row << ", row " << m;
      EXPECT_EQ(a.vbump(m), b.vbump(m + off)) << row << ", row " << m;
    }
    EXPECT_EQ(a.tunedscale, b.tunedscale) << row;
    if (c.reference == 0) {
      EXPECT_EQ(a.tunedscale, a.r.thetascale) << row;
    } else {
      EXPECT_NE(a.tunedscale, a.r.thetascale) << row;
    }
    EXPECT_TRUE(a.untouchedfrom(a.M)) << row;
    EXPECT_TRUE(b.untouchedfrom(b.M)) << row;
    EXPECT_EQ(a.bestindex, bestrow(a)) << row;
    EXPECT_EQ(b.bestindex, bestrow(b)) << row;
    EXPECT_GT(b.bestindex, 1) << row << ": fixture: the best row should not be the first";
    // the chain moves: consecutive rows differ somewhere
    EXPECT_NE(b.theta(0), b.theta(b.M - 1)) << row;
  }
}

// One iteration through amcmc with every proposal accepted, each draw
// re-derived from the run constants that the driver forms from tmin = -0.5,
// tmax = 1.5, ymin = 0.5, ymax = 2.5: the shift scale trange/100 and its
// bounds ±trange/4, tlow = -0.7 and thigh = 1.7 for the newest ends,
// (0, yrange) for sigma and the weight, tmin - bumpgap and thigh + bumpgap
// for the bump, bumpgap = trange/100. The state starts close to those bounds
// so that each one shapes its draw; the one row holds the state at the end
// of the iteration and tunedscale the starting scales.
TEST(Amcmc, OneIterationUsesTheRunConstants) {
  Call call(2, 1, 1, 1, 1, 0);
  Rig& r = call.r;
  r.shift[0] = 0.49;  // half a scale below the bound 0.5
  r.theta[4] = 1.8;   // sigma one scale below yrange = 2
  r.vweight[0] = 1.7;
  r.vbumpscale.assign(3, 0.3);
  const double trange = 2, tmin = -0.5, tlow = -0.7, thigh = 1.7, gap = 0.02;
  std::vector<int> script;
  auto draw = [&](double cur, double sd, double lo, double hi, int side, int radius,
                  const char* what) {
    const rig::Try t = onetry(r.pnormtab, cur, sd, lo, hi, side, radius, 0);
    EXPECT_TRUE(t.accepted) << "fixture: the try for " << what << " must land in the square";
    script.insert(script.end(), {side, radius, 0});
    return t.value;
  };
  std::vector<double> th = r.theta, v = r.vbump;
  const double s0 = draw(r.shift[0], trange / 100, -trange / 4, trange / 4, 32767, 32000, "shift");
  script.push_back(0);
  th[0] = draw(th[0], 0.25, th[1], th[2], 0, 20000, "centre");
  script.push_back(0);
  th[1] = draw(th[1], 0.25, tlow, th[0], 0, 20000, "left end");
  script.push_back(0);
  th[2] = draw(th[2], 0.25, th[0], thigh, 32767, 30000, "right end");
  script.push_back(0);
  th[3] = draw(th[3], 0.1, -1, 1, 32767, 20000, "amplitude");
  script.push_back(0);
  th[4] = draw(th[4], 0.2, 0, 2, 32767, 20000, "sigma");
  script.push_back(0);
  v[0] = draw(v[0], 0.3, tmin - gap, v[1] - gap, 0, 20000, "bump left end");
  v[1] = draw(v[1], 0.3, v[0] + gap, v[2] - gap, 32767, 20000, "bump centre");
  v[2] = draw(v[2], 0.3, v[1] + gap, thigh + gap, 32767, 32000, "bump right end");
  script.push_back(0);
  const double w = draw(r.vweight[0], 0.2, 0, 2, 32767, 20000, "weight");
  script.push_back(0);
  script.push_back(0);  // spare
  for (Path path : {kPathReference, kPathCached}) {
    SCOPED_TRACE(path == kPathCached ? "cached evaluation" : "likely() for every proposal");
    testhost::script(script);
    call.run(path);
    EXPECT_EQ(testhost::consumed(), script.size() - 1);
    EXPECT_DOUBLE_EQ(call.shift(0)[0], s0);
    for (int e = 0; e < r.P; ++e) EXPECT_DOUBLE_EQ(call.theta(0)[e], th[e]) << "theta " << e;
    for (int e = 0; e < 3; ++e) EXPECT_DOUBLE_EQ(call.vbump(0)[e], v[e]) << "bump point " << e;
    EXPECT_DOUBLE_EQ(call.vweight(0)[0], w);
    EXPECT_EQ(call.tunedscale, r.thetascale);
    EXPECT_TRUE(call.untouchedfrom(1));
  }
}

// sweep() is the nine blocks in their order: with the same integers, a sweep
// and the blocks called one by one end in the same state.
TEST(Sweep, RunsTheBlocksInOrder) {
  const std::vector<int> script = rig::randomscript(100000, 5);
  Rig a(3, 2, 2), b(3, 2, 2);
  a.start();
  b.start();
  testhost::script(script);
  for (int n = 0; n < 20; ++n) sweep(&a.s);
  const std::size_t used = testhost::consumed();
  testhost::script(script);
  for (int n = 0; n < 20; ++n) {
    shiftblock(&b.s);
    newestblock(&b.s);
    jointblock(&b.s);
    sigmablock(&b.s);
    bumpblock(&b.s);
    weightblock(&b.s);
  }
  EXPECT_EQ(testhost::consumed(), used);
  EXPECT_EQ(a.theta, b.theta);
  EXPECT_EQ(a.shift, b.shift);
  EXPECT_EQ(a.vbump, b.vbump);
  EXPECT_EQ(a.vweight, b.vweight);
  EXPECT_EQ(a.s.lpost, b.s.lpost);
  EXPECT_NE(a.theta, Rig(3, 2, 2).theta) << "fixture: the sweeps should move the state";
}

// The invariants of the working state after one block.
::testing::AssertionResult invariants(Rig& r) {
  const int N = r.N, K = r.K, B = r.B;
  std::ostringstream bad;
  for (int e = 0; e < r.P; ++e) {
    if (r.thetaprop[e] != r.theta[e]) bad << "thetaprop[" << e << "] differs; ";
  }
  for (int i = 0; i < N - 1; ++i) {
    if (r.shiftprop[i] != r.shift[i]) bad << "shiftprop[" << i << "] differs; ";
    if (!(std::fabs(r.shift[i]) <= 0.5)) bad << "shift " << i << " outside [-q, q]; ";
  }
  for (int e = 0; e < 3 * B; ++e) {
    if (r.vbumpprop[e] != r.vbump[e]) bad << "vbumpprop[" << e << "] differs; ";
  }
  for (int b = 0; b < B; ++b) {
    if (r.vweightprop[b] != r.vweight[b]) bad << "vweightprop[" << b << "] differs; ";
    if (!(r.vweight[b] > 0 && r.vweight[b] < 2)) bad << "weight " << b << " outside (0, 2); ";
  }
  const double sigma = r.theta[r.P - 1];
  if (!(sigma > 0 && sigma < 2)) bad << "sigma outside (0, yrange); ";
  for (int k = 0; k < K; ++k) {
    double sum = 0;
    for (int i = 0; i < N - 1; ++i) {
      const double a = r.theta[amp_at(K, N, k, i)];
      sum += a;
      if (!(a >= -1 && a <= 1)) bad << "amplitude " << k << "," << i << " outside [-1, 1]; ";
    }
    if (!(std::fabs(r.ampsum[k] - sum) <= 1e-12)) bad << "ampsum[" << k << "] is not the sum; ";
    if (!(sum >= -1 && sum <= 1)) bad << "derived amplitude of component " << k << " outside; ";
    const double c = r.theta[centre_at(K, k)], l = r.theta[left_at(K, k)],
                 rt = r.theta[right_at(K, k)];
    if (k == K - 1) {
      if (!(r.s.tlow < l && l < c && c < rt && rt < r.s.thigh)) bad << "newest out of order; ";
    } else {
      if (!(l <= c && c <= rt)) bad << "older component " << k << " out of order; ";
      const double* edges[3] = {r.pt.cedge, r.pt.ledge, r.pt.redge};
      const double x[3] = {c, l, rt};
      for (int m = 0; m < 3; ++m) {
        if (!(x[m] >= edges[m][k] && x[m] <= edges[m][14 * K + k])) {
          bad << "older element " << m << " of " << k << " outside its edges; ";
        }
      }
      const int A = K * (N - 1);
      for (int i = 0; i < N - 1; ++i) {
        const int q = k * (N - 1) + i;
        const double a = r.theta[amp_at(K, N, k, i)];
        if (!(a >= r.pt.aedge[q] && a <= r.pt.aedge[14 * A + q])) {
          bad << "older amplitude " << q << " outside its edges; ";
        }
      }
    }
  }
  const double gap = r.s.bumpgap;
  for (int e = 0; e < 3 * B; ++e) {
    const double lo = e == 0 ? r.s.tmin - gap : r.vbump[e - 1] + gap;
    if (!(r.vbump[e] > lo)) bad << "bump point " << e << " too close to its predecessor; ";
  }
  if (B > 0 && !(r.vbump[3 * B - 1] < r.s.thigh + gap)) bad << "last bump point too high; ";
  if (r.s.lpost != r.logpost()) bad << "lpost is not the current state's; ";
  if (bad.str().empty()) return ::testing::AssertionSuccess();
  return ::testing::AssertionFailure() << bad.str();
}

// A few hundred sweeps of N = 3 with K = 2, B = 2 and K = 3, B = 1, on a
// long pseudo-random script, through both evaluation paths, checked after
// every block. A count goes up exactly when its
// proposal is accepted; where the current value is excluded from the draw an
// accepted proposal always moves the value, elsewhere a move implies an
// acceptance.
TEST(Sweep, InvariantsHoldAfterEveryBlock) {
  struct Case {
    int K, B;
    bool cached;
  } const cases[] = {{2, 2, false}, {2, 2, true}, {3, 1, false}, {3, 1, true}};
  for (const Case& c : cases) {
    SCOPED_TRACE(std::string("K ") + std::to_string(c.K) + ", B " + std::to_string(c.B) +
                 (c.cached ? ", cached evaluation" : ", likely() for every proposal"));
    testhost::reset();
    const int N = 3, K = c.K, B = c.B, sweeps = 400;
    Rig r(N, K, B);
    r.start(c.cached);
    testhost::script(rig::randomscript(600000, 3));
    struct Block {
      const char* name;
      void (*run)(Sampler*);
    } const blocks[] = {{"shifts", shiftblock}, {"newest", newestblock}, {"joint", jointblock},
                        {"sigma", sigmablock},  {"bumps", bumpblock},    {"weights", weightblock}};
    // the newest component's slots, counted by acc[0..4]
    const int slots[5] = {centre_at(K, K - 1), left_at(K, K - 1), right_at(K, K - 1),
                          amp_at(K, N, K - 1, 0), amp_at(K, N, K - 1, 1)};
    int shiftmoves = 0;
    for (int n = 0; n < sweeps; ++n) {
      for (const Block& b : blocks) {
        const std::vector<double> theta = r.theta, shift = r.shift, vbump = r.vbump,
                                  vweight = r.vweight;
        const std::vector<std::uint32_t> acc = r.acc, accvbump = r.accvbump,
                                         accvweight = r.accvweight;
        const std::uint32_t accjoint = r.s.accjoint;
        b.run(&r.s);
        const std::string where = std::string("sweep ") + std::to_string(n) + ", " + b.name;
        ASSERT_TRUE(invariants(r)) << where;
        for (int e = 0; e < 5; ++e) {
          ASSERT_EQ(r.acc[e] - acc[e], r.theta[slots[e]] != theta[slots[e]] ? 1u : 0u)
              << where << ", acc " << e;
        }
        // each older component that moved was one accepted joint move
        std::uint32_t oldmoved = 0;
        for (int k = 0; k < K - 1; ++k) {
          bool moved = false;
          for (int e : {centre_at(K, k), left_at(K, k), right_at(K, k), amp_at(K, N, k, 0),
                        amp_at(K, N, k, 1)}) {
            moved = moved || r.theta[e] != theta[e];
          }
          oldmoved += moved;
        }
        ASSERT_EQ(r.s.accjoint - accjoint, oldmoved) << where;
        const std::uint32_t ds = r.acc[N + 2] - acc[N + 2];
        ASSERT_LE(ds, 1u) << where;
        if (r.theta[r.P - 1] != theta[r.P - 1]) {
          ASSERT_EQ(ds, 1u) << where;
        }
        for (int bb = 0; bb < B; ++bb) {
          const std::uint32_t dv = r.accvbump[bb] - accvbump[bb];
          const std::uint32_t dw = r.accvweight[bb] - accvweight[bb];
          ASSERT_LE(dv, 1u) << where;
          ASSERT_LE(dw, 1u) << where;
          bool moved = false;
          for (int e = 3 * bb; e < 3 * bb + 3; ++e) moved = moved || r.vbump[e] != vbump[e];
          if (moved) {
            ASSERT_EQ(dv, 1u) << where << ", bump " << bb;
          }
          if (r.vweight[bb] != vweight[bb]) {
            ASSERT_EQ(dw, 1u) << where << ", weight " << bb;
          }
        }
        for (int i = 0; i < N - 1; ++i) shiftmoves += r.shift[i] != shift[i];
      }
    }
    // every kind of step both accepted and rejected during the run
    for (int e = 0; e < N + 3; ++e) {
      EXPECT_GT(r.acc[e], 0u) << "acc " << e;
      EXPECT_LT(r.acc[e], static_cast<std::uint32_t>(sweeps)) << "acc " << e;
    }
    EXPECT_GT(r.s.accjoint, 0u);
    EXPECT_LT(r.s.accjoint, static_cast<std::uint32_t>((K - 1) * sweeps));
    for (int b = 0; b < B; ++b) {
      EXPECT_GT(r.accvbump[b], 0u) << "bump " << b;
      EXPECT_LT(r.accvbump[b], static_cast<std::uint32_t>(sweeps)) << "bump " << b;
      EXPECT_GT(r.accvweight[b], 0u) << "weight " << b;
      EXPECT_LT(r.accvweight[b], static_cast<std::uint32_t>(sweeps)) << "weight " << b;
    }
    EXPECT_GT(shiftmoves, 0);
    EXPECT_LT(shiftmoves, 2 * sweeps);
  }
}

TEST(Amcmc, BothEvaluationPathsGiveTheSameChains) {
  struct Case {
    int N, K, B;
  } const cases[] = {{1, 2, 0}, {2, 1, 2}, {3, 2, 1}, {3, 3, 0}};
  const std::vector<int> script = rig::randomscript(800000, 29);
  for (const Case& c : cases) {
    const std::string row =
        "N " + std::to_string(c.N) + ", K " + std::to_string(c.K) + ", B " + std::to_string(c.B);
    Call a(c.N, c.K, c.B, 300, 1, 100), b(c.N, c.K, c.B, 300, 1, 100);
    testhost::script(script);
    a.run(kPathReference);
    const std::size_t used = testhost::consumed();
    testhost::script(script);
    b.run(kPathCached);
    EXPECT_EQ(testhost::consumed(), used) << row;
    for (int m = 0; m < a.M; ++m) {
      ASSERT_EQ(a.theta(m), b.theta(m)) << row << ", row " << m;
      ASSERT_EQ(a.shift(m), b.shift(m)) << row << ", row " << m;
      ASSERT_EQ(a.vweight(m), b.vweight(m)) << row << ", row " << m;
      ASSERT_EQ(a.vbump(m), b.vbump(m)) << row << ", row " << m;
    }
    EXPECT_EQ(a.tunedscale, b.tunedscale) << row;
    EXPECT_EQ(a.bestindex, b.bestindex) << row;
    EXPECT_EQ(b.bestindex, bestrow(b)) << row;
    EXPECT_NE(a.theta(0), a.theta(a.M - 1)) << row << ": fixture: the chain should move";
  }
}

// 65535 iterations, the most that a 16-bit iteration count could hold: with
// an iteration number that wraps, the loop would never end. The run ends,
// stores niter - nburn rows, checks for interrupts once per iteration and
// prints 327 progress lines.
TEST(Amcmc, LongestRunEnds) {
  const int niter = 65535, nburn = 35;
  Call call(2, 1, 0, niter, 1, nburn);
  testhost::script(rig::randomscript(3000000, 17));
  testhost::interrupt_after(niter);  // an iteration beyond niter throws at once
  call.run();
  EXPECT_EQ(testhost::interrupt_checks(), niter);
  EXPECT_EQ(call.M, niter - nburn);
  const std::vector<double> last = call.theta(call.M - 1);
  EXPECT_TRUE(last[1] < last[0] && last[0] < last[2]) << "last row is a state";
  EXPECT_GT(last[4], 0);
  EXPECT_TRUE(call.untouchedfrom(call.M));
  const std::string& out = testhost::console();
  EXPECT_EQ(std::count(out.begin(), out.end(), '\n'), niter / 200);
  const std::string tail = "progress: 65400 chains.\n";
  ASSERT_GE(out.size(), tail.size());
  EXPECT_EQ(out.substr(out.size() - tail.size()), tail);
  EXPECT_EQ(call.bestindex, bestrow(call));
}

}  // namespace
