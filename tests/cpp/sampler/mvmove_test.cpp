// The multivariate random walk: its support, the freezing of its adaptation
// at the end of burn-in, the carried state, a carried covariance the chain
// contradicts, the screen of its proposals, and the neutral setting.
#include "bexolt.h"
#include "sampler/sampler.h"

#include "rig.h"
#include "testhost.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <cmath>
#include <vector>

namespace {

using rig::Fullrun;
using rig::Rig;

// Runs w with two walk proposals a sweep from a carried covariance of
// variance 100 in every element, far wider than the posterior and the
// support, at log scale `logscale`.
void runwide(Fullrun* w, double logscale, unsigned seed) {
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
    Fullrun w(3, K, 400, 200);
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
  Fullrun w(3, 1, 50, 0);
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
  Fullrun w(3, 1, 200, 150);
  runwide(&w, 0.0, 5);
  EXPECT_LT(w.mvscale, -2.0);
}

TEST(Mvmove, ACarriedCovarianceTheChainContradictsIsDropped) {
  // A carried covariance of variance 100 in every element, where the
  // posterior's are below 1; burn-in 400 restarts the moments at 200, after
  // 100 observed states. Shrunk toward the carried one, the frozen variances
  // would stay near 100 * 100 / (199 + 100), about 33.
  Fullrun w(3, 1, 500, 400);
  runwide(&w, -3.0, 11);
  const int d = w.d;
  for (int j = 0; j < d; ++j) {
    EXPECT_LT(w.mvcov[static_cast<std::size_t>(j) * d + j], 2.0) << "element " << j;
  }
}

// The median of element e of the stored rows.
double median(const Fullrun& w, int e) {
  const int M = w.niter - w.nburn;
  std::vector<double> v(static_cast<std::size_t>(M));
  for (int m = 0; m < M; ++m)
    v[static_cast<std::size_t>(m)] = w.thetachain[static_cast<std::size_t>(m) * w.r.P + e];
  std::nth_element(v.begin(), v.begin() + M / 2, v.end());
  return v[static_cast<std::size_t>(M / 2)];
}

TEST(Mvmove, AScreenedWalkKeepsTheMarginalsOfAFlatPosterior) {
  // A weight of 1e-12 leaves the prior: the component's ends and centre are
  // three ordered uniforms on [tlow, thigh] = [-0.7, 1.7], so the left end's
  // median lies at -0.7 + 2.4 (1 - 2^(-1/3)) = -0.205 and the right end's
  // at 1.205. The screen's Gaussian, learned from these states, has their
  // mean and variance; a chain that took its first stage alone from the
  // untempered Gaussian would put the left end's median near the mean,
  // 2.4 / 4 - 0.7 = -0.1. Untempered, that Gaussian's thin tails also made
  // the chains stick where it is low (the left end's median at -0.16 on two
  // seeds of four). After the warm-up the walk alone moves the warp and
  // sigma.
  Fullrun w(4, 1, 40000, 1000), plain(4, 1, 1000, 500);
  Options opt;
  opt.weight = 1e-12;
  opt.exactq = true;
  opt.mvsteps = 4;
  opt.mvonly = true;
  plain.run(opt, 31);
  opt.mvscreen = true;
  w.run(opt, 31);
  const double left = -0.7 + 2.4 * (1 - std::pow(2.0, -1.0 / 3));
  EXPECT_NEAR(median(w, left_at(1, 0)), left, 0.04);
  EXPECT_NEAR(median(w, right_at(1, 0)), 1.0 - left, 0.04);
  EXPECT_NEAR(median(w, centre_at(1, 0)), 0.5, 0.04);
  // The share the screen passed is reported, and turned down some: a run
  // without the screen reports none.
  const int N = w.r.N;
  EXPECT_GT(w.accrate[2 * N + 8], 0.05);
  EXPECT_LT(w.accrate[2 * N + 8], 0.95);
  EXPECT_GE(w.accrate[2 * N + 8], w.accrate[2 * N + 3]);
  EXPECT_TRUE(std::isnan(plain.accrate[2 * N + 8]));
}

TEST(Mvmove, NoStepsIsTheSampler) {
  Fullrun a(3, 2, 120, 60), b(3, 2, 120, 60);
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
