// The multivariate random walk and the moves of whole components: their
// support, the freezing of their adaptation at the end of burn-in, the
// carried state, the neutral setting, and the draws of a flat posterior.
#include "bexolt.h"
#include "sampler/compmove.h"
#include "sampler/sampler.h"

#include "rig.h"
#include "testhost.h"

#include <gtest/gtest.h>

#include <cmath>
#include <limits>
#include <random>
#include <vector>

namespace {

using rig::Rig;

// A run of the sampler on the rig through amcmcpath with the given options,
// the integer source scripted from a seeded generator.
struct Walkrun {
  Walkrun(int N, int K, int niter, int nburn) : r(N, K, 0), niter(niter), nburn(nburn) {
    const int M = niter - nburn;
    d = r.P + N - 1;
    thetachain.assign(static_cast<std::size_t>(M) * r.P, 0);
    shiftchain.assign(static_cast<std::size_t>(M) * (N - 1), 0);
    tunedscale.assign(r.P, 0);
    shiftscales.assign(N - 1, 0);
    mvcov.assign(static_cast<std::size_t>(d) * d, 0);
    accrate.assign(2 * N + 5, 0);
    compscales.assign(kMaxKinds * K, 0);
    warped.assign(N * r.T, 0);
    interp.assign(N * r.T, 0);
    lwidth.assign(K, 0);
    rwidth.assign(K, 0);
    lastamp.assign(K, 0);
    curamp.assign(K, 0);
  }

  void run(Options opt, unsigned seed) {
    std::mt19937 gen(seed);
    std::uniform_int_distribution<int> k(0, 32767);
    std::vector<int> ks(static_cast<std::size_t>(niter) * 4000 + 200000);
    for (int& v : ks) v = k(gen);
    testhost::script(ks);
    ampsum.assign(r.K, 0);
    const Model model = {r.N, r.T, r.K, r.B,       r.tobs.data(),     r.yobs.data(), -0.5,
                         1.5, 0.5, 2.5, r.priorsd, r.pnormtab.data(), r.pt};
    const Start start = {r.theta.data(),     r.thetascale.data(),   r.shift.data(),
                         r.vweight.data(),   r.vweightscale.data(), r.vbump.data(),
                         r.vbumpscale.data()};
    const Workspace ws = {warped.data(), interp.data(),  lwidth.data(),
                          rwidth.data(), lastamp.data(), curamp.data()};
    Chains out = {thetachain.data(), shiftchain.data(), nullptr, nullptr,
                  tunedscale.data(), &bestindex,        nullptr};
    out.shiftscales = shiftscales.data();
    out.mvcov = mvcov.data();
    out.mvscale = &mvscale;
    out.accrate = accrate.data();
    out.compscales = compscales.data();
    amcmcpath(model, {niter, 1, nburn}, start, ws, ampsum.data(), out, opt);
  }

  Rig r;
  int niter, nburn, d;
  std::vector<double> thetachain, shiftchain, tunedscale, shiftscales, mvcov, accrate, compscales;
  std::vector<double> warped, interp, lwidth, rwidth, lastamp, curamp, ampsum;
  double mvscale = 0;
  int bestindex = 0;
};

// Runs w with two walk proposals a sweep from a carried covariance of
// variance 100 in every element, far wider than the posterior and the
// support, at log scale `logscale`.
void runwide(Walkrun* w, double logscale, unsigned seed) {
  const int d = w->d;
  std::vector<double> cov(static_cast<std::size_t>(d) * d, 0.0);
  for (int j = 0; j < d; ++j) cov[static_cast<std::size_t>(j) * d + j] = 100.0;
  Options opt;
  opt.weight = 1.5;
  opt.mvsteps = 2;
  opt.mvstart = {cov.data(), logscale};
  w->run(opt, seed);
}

TEST(Mvmove, EveryStoredStateLiesInsideTheSupport) {
  for (int K = 1; K <= 2; ++K) {
    Walkrun w(3, K, 400, 200);
    Options opt;
    opt.weight = 1.5;
    opt.mvsteps = 4;
    opt.mvonly = true;
    w.run(opt, 7);
    const Rig& r = w.r;
    const int M = w.niter - w.nburn;
    int moved = 0;
    for (int m = 0; m < M; ++m) {
      const double* th = &w.thetachain[static_cast<std::size_t>(m) * r.P];
      for (int k = 0; k < K; ++k) {
        EXPECT_LT(th[left_at(K, k)], th[centre_at(K, k)]);
        EXPECT_LT(th[centre_at(K, k)], th[right_at(K, k)]);
        double sum = 0;
        for (int i = 0; i < r.N - 1; ++i) {
          const double a = th[amp_at(K, r.N, k, i)];
          EXPECT_LT(std::fabs(a), 1.0);
          sum += a;
        }
        EXPECT_LT(std::fabs(sum), 1.0);
      }
      EXPECT_GT(th[sigma_at(K, r.N)], 0.0);
      EXPECT_LT(th[sigma_at(K, r.N)], 2.0);  // yrange
      if (m > 0 && th[0] != w.thetachain[static_cast<std::size_t>(m - 1) * r.P]) ++moved;
    }
    EXPECT_GT(moved, M / 20) << "K = " << K;
    // The walk alone ran after the warm-up: its rate is reported, the
    // single-site blocks' are not.
    EXPECT_GT(w.accrate[2 * r.N + 3], 0.0);
    EXPECT_LT(w.accrate[2 * r.N + 3], 1.0);
    EXPECT_TRUE(std::isnan(w.accrate[0]));
  }
}

TEST(Mvmove, ACarriedStateRunsFrozenWithoutBurnIn) {
  Walkrun w(3, 1, 50, 0);
  const int d = w.d;
  std::vector<double> cov(static_cast<std::size_t>(d) * d, 0.0);
  for (int j = 0; j < d; ++j) cov[static_cast<std::size_t>(j) * d + j] = 1e-4 * (j + 1);
  cov[1] = cov[d] = 2e-5;  // one covariance, symmetric
  const std::vector<double> shifts = {0.003, 0.004};
  Options opt;
  opt.weight = 1.5;
  opt.mvsteps = 3;
  opt.mvonly = true;
  opt.adaptshift = true;
  opt.mvstart = {cov.data(), -1.25};
  opt.shiftscales = shifts.data();
  w.run(opt, 3);
  EXPECT_EQ(w.mvcov, cov);
  EXPECT_EQ(w.mvscale, -1.25);
  EXPECT_EQ(w.shiftscales, shifts);
}

TEST(Mvmove, TheScaleFallsWhenEveryProposalFails) {
  // A covariance far wider than the support: nearly every proposal leaves
  // it, so the recursion lowers the log scale during burn-in.
  Walkrun w(3, 1, 200, 150);
  runwide(&w, 0.0, 5);
  EXPECT_LT(w.mvscale, -2.0);
}

TEST(Mvmove, ACarriedCovarianceTheChainContradictsIsDropped) {
  // A carried covariance of variance 100 in every element, where the
  // posterior's are below 1; burn-in 400 restarts the moments at 200, after
  // 100 observed states. Shrunk toward the carried one, the frozen variances
  // would stay near 100 * 100 / (199 + 100), about 33.
  Walkrun w(3, 1, 500, 400);
  runwide(&w, -3.0, 11);
  const int d = w.d;
  for (int j = 0; j < d; ++j) {
    EXPECT_LT(w.mvcov[static_cast<std::size_t>(j) * d + j], 2.0) << "element " << j;
  }
}

TEST(Mvmove, NoStepsIsTheSampler) {
  Walkrun a(3, 2, 120, 60), b(3, 2, 120, 60);
  Options plain;
  a.run(plain, 9);
  Options neutral;
  neutral.mvsteps = 0;
  neutral.exactq = false;
  b.run(neutral, 9);
  EXPECT_EQ(a.thetachain, b.thetachain);
  EXPECT_EQ(a.shiftchain, b.shiftchain);
}

TEST(Compmove, StatesStayInsideTheSupportAndTheScalesFreeze) {
  for (int kinds = 1; kinds <= 4; ++kinds)
    for (int K = 1; K <= 2; ++K) {
      Walkrun w(3, K, 400, 200);
      Options opt;
      opt.weight = 1.5;
      opt.freeolder = true;
      opt.compmoves = kinds;
      w.run(opt, 11);
      const Rig& r = w.r;
      for (int m = 0; m < w.niter - w.nburn; ++m) {
        const double* th = &w.thetachain[static_cast<std::size_t>(m) * r.P];
        for (int k = 0; k < K; ++k) {
          EXPECT_LT(th[left_at(K, k)], th[centre_at(K, k)]);
          EXPECT_LT(th[centre_at(K, k)], th[right_at(K, k)]);
          double sum = 0;
          for (int i = 0; i < r.N - 1; ++i) sum += th[amp_at(K, r.N, k, i)];
          EXPECT_LT(std::fabs(sum), 1.0);
        }
      }
      const double rate = w.accrate[2 * r.N + 4];
      EXPECT_GT(rate, 0.05) << "K = " << K;
      EXPECT_LT(rate, 0.95) << "K = " << K;
      // Adapted, then carried into a run without burn-in, the scales come
      // back unchanged.
      const std::vector<double> tuned = w.compscales;
      Walkrun v(3, K, 50, 0);
      opt.compstart = tuned.data();
      v.run(opt, 12);
      EXPECT_EQ(v.compscales, tuned) << "K = " << K;
      EXPECT_NE(tuned[0], std::log(r.thetascale[centre_at(K, 0)]));
      // With the sides and the slides, their scales adapt too; nothing is
      // written past the scales of the moves that ran.
      const int nkind = compkinds(kinds);
      if (kinds >= 2) {
        EXPECT_NE(tuned[3], std::log(0.1));
        EXPECT_NE(tuned[4], std::log(0.1));
      }
      if (kinds >= 4) {
        EXPECT_NE(tuned[5], std::log(r.thetascale[centre_at(K, 0)]));
        EXPECT_NE(tuned[6], std::log(r.thetascale[centre_at(K, 0)]));
      }
      for (int j = nkind * K; j < kMaxKinds * K; ++j) EXPECT_EQ(tuned[j], 0.0);
    }
}

TEST(Compmove, AFlatPosteriorKeepsItsMarginals) {
  // A weight of 1e-12 leaves the prior: the newest component's ends are
  // three ordered uniforms on [tlow, thigh] = [-0.7, 1.7], whose means are
  // at a quarter, a half and three quarters of the range, and the width
  // r - l has mean 1.2. A wrong Jacobian of the widening, the scaling or
  // a side's resizing or a slide moves these by far more than the
  // tolerance.
  for (int kinds = 1; kinds <= 4; ++kinds) {
    Walkrun w(3, 1, 30000, 1000);
    Options opt;
    opt.weight = 1e-12;
    opt.compmoves = kinds;
    opt.exactq = true;
    w.run(opt, 21);
    const Rig& r = w.r;
    const int M = w.niter - w.nburn;
    double l = 0, c = 0, width = 0, a2 = 0, a2free = 0;
    for (int m = 0; m < M; ++m) {
      const double* th = &w.thetachain[static_cast<std::size_t>(m) * r.P];
      l += th[left_at(1, 0)];
      c += th[centre_at(1, 0)];
      width += th[right_at(1, 0)] - th[left_at(1, 0)];
      a2 += th[amp_at(1, r.N, 0, 0)] * th[amp_at(1, r.N, 0, 0)];
    }
    EXPECT_NEAR(l / M, -0.1, 0.03);
    EXPECT_NEAR(c / M, 0.5, 0.03);
    EXPECT_NEAR(width / M, 1.2, 0.03);
    // The amplitudes' prior, as the single-site steps alone sample it.
    Walkrun plain(3, 1, 30000, 1000);
    opt.compmoves = 0;
    plain.run(opt, 22);
    for (int m = 0; m < M; ++m) {
      const double a = plain.thetachain[static_cast<std::size_t>(m) * r.P + amp_at(1, r.N, 0, 0)];
      a2free += a * a;
    }
    EXPECT_NEAR(a2 / M, a2free / M, 0.1 * a2free / M) << "compmoves " << kinds;
  }
}

}  // namespace
