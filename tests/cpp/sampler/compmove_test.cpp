// The moves of whole components: every stored state inside the support,
// the acceptance rate reported, the log scales adapted and frozen at the end
// of burn-in and carried unchanged into a later run, nothing written past
// the scales of the moves that ran, and the marginals of a flat posterior.
#include "bexolt.h"
#include "sampler/compmove.h"
#include "sampler/sampler.h"

#include "rig.h"
#include "testhost.h"

#include <gtest/gtest.h>

#include <cmath>
#include <vector>

namespace {

using rig::Fullrun;
using rig::Rig;

TEST(Compmove, StatesStayInsideTheSupportAndTheScalesFreeze) {
  for (int kinds = 1; kinds <= 4; ++kinds)
    for (int K = 1; K <= 2; ++K) {
      Fullrun w(3, K, 400, 200);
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
      Fullrun v(3, K, 50, 0);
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
    Fullrun w(3, 1, 30000, 1000);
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
    Fullrun plain(3, 1, 30000, 1000);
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
