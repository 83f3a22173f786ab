// The joint steps on each component's centre, ends and amplitude level: the
// support they keep, their adaptation (during burn-in only), the carried
// state, and the marginals of a flat posterior, which a wrong Jacobian of
// the amplitude scaling would move.
#include "bexolt.h"
#include "sampler/compjoint.h"
#include "sampler/sampler.h"

#include "rig.h"
#include "testhost.h"

#include <gtest/gtest.h>

#include <cmath>
#include <vector>

namespace {

using rig::Fullrun;

TEST(Compjoint, StatesStayInsideTheSupportAndTheStateIsCarried) {
  for (int K = 1; K <= 2; ++K) {
    Fullrun w(4, K, 400, 200), plain(4, K, 400, 200);
    Options opt;
    opt.weight = 1.5;
    opt.freeolder = true;
    plain.run(opt, 11);
    opt.compjoint = true;
    w.run(opt, 11);
    EXPECT_NE(w.thetachain, plain.thetachain) << "K = " << K;
    // Its acceptance rate is reported after the moves of whole components
    // and the curve steps; a run without it reports none.
    const int N = w.r.N;
    EXPECT_GT(w.accrate[2 * N + 7], 0.05) << "K = " << K;
    EXPECT_LT(w.accrate[2 * N + 7], 0.95) << "K = " << K;
    EXPECT_TRUE(std::isnan(plain.accrate[2 * N + 7])) << "K = " << K;
    // Only the steps that ran write their state.
    for (const double v : plain.jointstate) EXPECT_EQ(v, 0.0);
    const rig::Rig& r = w.r;
    for (int m = 0; m < w.niter - w.nburn; ++m) {
      const double* th = &w.thetachain[static_cast<std::size_t>(m) * r.P];
      for (int k = 0; k < K; ++k) {
        EXPECT_LT(th[left_at(K, k)], th[centre_at(K, k)]);
        EXPECT_LT(th[centre_at(K, k)], th[right_at(K, k)]);
        double sum = 0;
        for (int i = 0; i < r.N - 1; ++i) {
          EXPECT_LT(std::fabs(th[amp_at(K, r.N, k, i)]), 1.0);
          sum += th[amp_at(K, r.N, k, i)];
        }
        EXPECT_LT(std::fabs(sum), 1.0);
      }
    }
    // Each component's covariance was learned (not the starting diagonal)
    // and its log scale moved; carried into a run without burn-in, both
    // come back as they went in.
    constexpr int d = kJointSize;
    for (int k = 0; k < K; ++k) {
      const double* b = &w.jointstate[static_cast<std::size_t>(k) * (d * d + 1)];
      EXPECT_NE(b[0 * d + 1], 0.0) << "K = " << K << ", k " << k;
      EXPECT_NE(b[d * d], std::log(2.38 / 2)) << "K = " << K << ", k " << k;
    }
    const std::vector<double> tuned = w.jointstate;
    Fullrun v(4, K, 50, 0);
    opt.jointstart = tuned.data();
    v.run(opt, 12);
    EXPECT_EQ(v.jointstate, tuned) << "K = " << K;
  }
}

TEST(Compjoint, AFlatPosteriorKeepsItsMarginals) {
  // A weight of 1e-12 leaves the prior: the newest component's ends are
  // three ordered uniforms on [tlow, thigh] = [-0.7, 1.7] (means at a
  // quarter, a half and three quarters of the range, width r - l of mean
  // 1.2), and the amplitudes' mean square is what the single-site steps
  // alone give. The scaling of every amplitude by e^u needs the Jacobian
  // e^((N-1)u): without it the mean square falls by half or more.
  Fullrun w(4, 1, 30000, 1000), plain(4, 1, 30000, 1000);
  Options opt;
  opt.weight = 1e-12;
  opt.exactq = true;
  plain.run(opt, 22);
  opt.compjoint = true;
  w.run(opt, 21);
  const rig::Rig& r = w.r;
  const int M = w.niter - w.nburn;
  double l = 0, c = 0, width = 0, a2 = 0, a2free = 0;
  for (int m = 0; m < M; ++m) {
    const double* th = &w.thetachain[static_cast<std::size_t>(m) * r.P];
    l += th[left_at(1, 0)];
    c += th[centre_at(1, 0)];
    width += th[right_at(1, 0)] - th[left_at(1, 0)];
    for (int i = 0; i < r.N - 1; ++i) a2 += th[amp_at(1, r.N, 0, i)] * th[amp_at(1, r.N, 0, i)];
    const double* tp = &plain.thetachain[static_cast<std::size_t>(m) * r.P];
    for (int i = 0; i < r.N - 1; ++i) a2free += tp[amp_at(1, r.N, 0, i)] * tp[amp_at(1, r.N, 0, i)];
  }
  EXPECT_NEAR(l / M, -0.1, 0.03);
  EXPECT_NEAR(c / M, 0.5, 0.03);
  EXPECT_NEAR(width / M, 1.2, 0.03);
  EXPECT_NEAR(a2 / M, a2free / M, 0.1 * a2free / M);
}

}  // namespace
