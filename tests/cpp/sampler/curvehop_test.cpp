// The hops of curves between two states: on a flat posterior they keep the
// marginals of the steps alone and the support, count their acceptances
// after burn-in only, and change nothing when no hop is given.
#include "bexolt.h"
#include "sampler/curvehop.h"
#include "sampler/sampler.h"

#include "rig.h"
#include "testhost.h"

#include <gtest/gtest.h>

#include <cmath>
#include <vector>

namespace {

using rig::Fullrun;

// The mean square of every stored amplitude (stored or derived) and free
// shift of w.
void meansquares(const Fullrun& w, double* amp, double* shift) {
  const int M = w.niter - w.nburn, N = w.r.N, K = w.r.K;
  double a = 0, s = 0;
  for (int m = 0; m < M; ++m) {
    const double* th = &w.thetachain[static_cast<std::size_t>(m) * w.r.P];
    const double* sh = &w.shiftchain[static_cast<std::size_t>(m) * (N - 1)];
    for (int k = 0; k < K; ++k) {
      double sum = 0;
      for (int i = 0; i < N - 1; ++i) {
        const double v = th[amp_at(K, N, k, i)];
        a += v * v;
        sum += v;
      }
      a += sum * sum;
    }
    for (int i = 0; i < N - 1; ++i) s += sh[i] * sh[i];
  }
  *amp = a / (M * N * K);
  *shift = s / (M * (N - 1.0));
}

// Hops of a free curve, of the last (derived) one and one so long that
// most of its proposals leave the support.
std::vector<double> table(int K) {
  std::vector<double> t;
  for (const double curve : {0.0, 3.0, 1.0}) {
    t.push_back(curve);
    t.push_back(curve == 0.0 ? 0.1 : -0.05);  // the shift's change
    for (int k = 0; k < K; ++k) t.push_back(curve == 1.0 ? 1.5 : (k == 0 ? 0.6 : -0.4));
  }
  return t;
}

TEST(Curvehop, HopsKeepTheMarginalsAndSupportOfAFlatPosterior) {
  // A weight of 1e-12 leaves the prior. A hop moves one curve by +-u h and
  // the others by -+u h / (N - 1), u spread about 1; its law is symmetric,
  // so the ratio is the posterior ratio. A hop that went one way only
  // would move the amplitudes' mean square away from that of the steps
  // alone.
  for (int K = 1; K <= 2; ++K) {
    Fullrun w(4, K, 30000, 1000), plain(4, K, 30000, 1000);
    Options opt;
    opt.weight = 1e-12;
    opt.exactq = true;
    opt.curvestep = true;
    opt.freeolder = true;
    plain.run(opt, 41);
    const std::vector<double> t = table(K);
    opt.hops = t.data();
    opt.nhops = 3;
    w.run(opt, 42);
    double a = 0, s = 0, a0 = 0, s0 = 0;
    meansquares(w, &a, &s);
    meansquares(plain, &a0, &s0);
    EXPECT_NEAR(a, a0, 0.06 * a0) << "K = " << K;
    EXPECT_NEAR(s, s0, 0.06 * s0) << "K = " << K;
    const int N = w.r.N, M = w.niter - w.nburn;
    for (int m = 0; m < M; ++m) {
      const double* th = &w.thetachain[static_cast<std::size_t>(m) * w.r.P];
      for (int k = 0; k < K; ++k) {
        double sum = 0;
        for (int i = 0; i < N - 1; ++i) sum += th[amp_at(K, N, k, i)];
        ASSERT_LT(std::fabs(sum), 1.0) << "K = " << K << ", row " << m;
      }
    }
    EXPECT_GT(w.accrate[2 * N + 9], 0.05) << "K = " << K;
    EXPECT_LT(w.accrate[2 * N + 9], 0.9) << "K = " << K;
    EXPECT_TRUE(std::isnan(plain.accrate[2 * N + 9])) << "K = " << K;
  }
}

TEST(Curvehop, NoHopsGiveTheChainsOfNone) {
  Fullrun w(5, 1, 400, 200), plain(5, 1, 400, 200);
  Options opt;
  opt.weight = 2.5;
  opt.curvestep = true;
  plain.run(opt, 7);
  const std::vector<double> t = table(1);
  opt.hops = t.data();  // a table with no rows is no table
  opt.nhops = 0;
  w.run(opt, 7);
  EXPECT_EQ(w.thetachain, plain.thetachain);
  EXPECT_EQ(w.shiftchain, plain.shiftchain);
}

}  // namespace
