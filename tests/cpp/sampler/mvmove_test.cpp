// The multivariate random walk: its support, the freezing of its adaptation
// at the end of burn-in, the carried state, and the neutral setting.
#include "bexolt.h"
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
    accrate.assign(2 * N + 4, 0);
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
    std::vector<int> ks(2000000);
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
    amcmcpath(model, {niter, 1, nburn}, start, ws, ampsum.data(), out, opt);
  }

  Rig r;
  int niter, nburn, d;
  std::vector<double> thetachain, shiftchain, tunedscale, shiftscales, mvcov, accrate;
  std::vector<double> warped, interp, lwidth, rwidth, lastamp, curamp, ampsum;
  double mvscale = 0;
  int bestindex = 0;
};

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
  const int d = w.d;
  std::vector<double> cov(static_cast<std::size_t>(d) * d, 0.0);
  for (int j = 0; j < d; ++j) cov[static_cast<std::size_t>(j) * d + j] = 100.0;
  Options opt;
  opt.weight = 1.5;
  opt.mvsteps = 2;
  opt.mvstart = {cov.data(), 0.0};
  w.run(opt, 5);
  EXPECT_LT(w.mvscale, -2.0);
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

}  // namespace
