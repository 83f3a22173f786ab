// The joint steps on each curve's shift and amplitudes: the support they
// keep, their adaptation (during burn-in only), the carried state, and a
// carried covariance that is not positive definite.
#include "bexolt.h"
#include "sampler/curvestep.h"
#include "sampler/sampler.h"

#include "rig.h"
#include "testhost.h"

#include <gtest/gtest.h>

#include <cmath>
#include <vector>

namespace {

using rig::Fullrun;
using rig::Rig;

// A carried state of N - 1 curves with covariance v * I (d = K + 1 square,
// K + 3 with the height terms) and log scale ls each.
std::vector<double> carried(int N, int K, double v, double ls, bool heights = false) {
  const int d = curveblocksize(K, heights);
  std::vector<double> st;
  for (int i = 0; i < N - 1; ++i) {
    for (int j = 0; j < d; ++j) {
      for (int k = 0; k < d; ++k) st.push_back(j == k ? v : 0.0);
    }
    st.push_back(ls);
  }
  return st;
}

// Proposals of sd 0.3 to 1 in every element: most leave (-1, 1), the
// older histograms' [-0.7, 0.7] or a quarter of the time range (0.5), and
// those must be rejected; the rest move the chain.
TEST(Curvestep, EveryStoredStateLiesInsideTheSupport) {
  for (int K = 1; K <= 3; ++K) {
    for (const double v : {0.09, 1.0}) {
      Fullrun w(3, K, 300, 0), plain(3, K, 300, 0);
      const std::vector<double> st = carried(3, K, v, 0.0);
      Options opt;
      opt.weight = 0.3;  // a flat posterior, so that steps to the edges are accepted
      plain.run(opt, 5);
      opt.curvestep = true;
      opt.curvestart = st.data();
      w.run(opt, 5);
      const Rig& r = w.r;
      const int M = w.niter - w.nburn;
      int moved = 0;
      for (int m = 0; m < M; ++m) {
        const double* th = &w.thetachain[static_cast<std::size_t>(m) * r.P];
        const double* sh = &w.shiftchain[static_cast<std::size_t>(m) * (r.N - 1)];
        for (int k = 0; k < K; ++k) {
          double sum = 0;
          for (int i = 0; i < r.N - 1; ++i) {
            const double a = th[amp_at(K, r.N, k, i)];
            EXPECT_LT(std::fabs(a), k < K - 1 ? 0.7 + 1e-12 : 1.0) << "K = " << K << ", k " << k;
            sum += a;
          }
          EXPECT_LT(std::fabs(sum), 1.0) << "K = " << K << ": the derived amplitude";
        }
        for (int i = 0; i < r.N - 1; ++i) EXPECT_LE(std::fabs(sh[i]), 0.5);
        if (m > 0 && sh[0] != sh[-(r.N - 1)]) ++moved;
      }
      EXPECT_GT(moved, M / 10) << "K = " << K << ", v = " << v;
      EXPECT_NE(w.thetachain, plain.thetachain) << "K = " << K << ": the steps ran";
      // Frozen without burn-in: the carried state comes back as it went in.
      EXPECT_EQ(w.curvestate, st) << "K = " << K;
    }
  }
}

// During burn-in each curve's covariance is learned from its own states and
// its log scale moves; after burn-in both stay, so a longer run with the
// same burn-in ends with the same state. Curve 0 starts from a covariance
// that is not positive definite and gets the diagonal of its single-site
// scales in its place, keeping its log scale.
TEST(Curvestep, AdaptsDuringBurnInOnlyFromTheSingleSiteScales) {
  const int K = 2, d = K + 1;
  Fullrun a(3, K, 400, 250), b(3, K, 500, 250), c(3, K, 20, 0);
  Options opt;
  opt.curvestep = true;
  a.run(opt, 11);
  b.run(opt, 11);
  EXPECT_EQ(a.curvestate, b.curvestate);
  for (int i = 0; i < 2; ++i) {
    const double* cov = &a.curvestate[static_cast<std::size_t>(i) * (d * d + 1)];
    EXPECT_NE(cov[d * d], std::log(2.38 / std::sqrt(3.0))) << "curve " << i << ": log scale";
    EXPECT_NE(cov[1], 0.0) << "curve " << i << ": a covariance";
    EXPECT_EQ(cov[1], cov[d]) << "curve " << i << ": symmetric";
    for (int j = 0; j < d; ++j) EXPECT_GT(cov[j * d + j], 0.0);
  }
  std::vector<double> st = carried(3, K, 0.01, -0.5);
  st[1] = st[d] = 0.02;  // curve 0: correlation 2
  opt.curvestart = st.data();
  c.run(opt, 3);
  const Rig& r = c.r;
  const double site[d] = {2.0 / 100, r.thetascale[amp_at(K, 3, 0, 0)],
                          r.thetascale[amp_at(K, 3, 1, 0)]};
  for (int j = 0; j < d; ++j) {
    for (int k = 0; k < d; ++k) {
      EXPECT_EQ(c.curvestate[j * d + k], j == k ? site[j] * site[j] : 0.0) << j << ", " << k;
    }
  }
  EXPECT_EQ(c.curvestate[d * d], -0.5);
  EXPECT_EQ(std::vector<double>(c.curvestate.begin() + d * d + 1, c.curvestate.end()),
            std::vector<double>(st.begin() + d * d + 1, st.end()));
}

// With an offset and a log scale per curve each block also holds curve i's
// alpha_i and lambda_i (d = K + 3). Frozen, the steps keep the carried
// state and move the height terms beyond what their own steps do, and the
// last curve's terms stay minus the sums of the others'. During burn-in the
// covariance learns how the heights lean on the warp. A block that is not
// positive definite gives way to the diagonal of the single-site scales,
// the heights' among them.
TEST(Curvestep, CoversTheOffsetAndLogScaleOfEachCurve) {
  for (int K = 1; K <= 2; ++K) {
    const int N = 4;
    Fullrun w(N, K, 200, 0), plain(N, K, 200, 0);
    w.useheights();
    plain.useheights();
    const std::vector<double> st = carried(N, K, 0.0004, 0.0, true);
    ASSERT_EQ(st.size(), w.curvestate.size());
    Options opt;
    plain.run(opt, 9);
    opt.curvestep = true;
    opt.curvestart = st.data();
    w.run(opt, 9);
    EXPECT_EQ(w.curvestate, st) << "K = " << K;
    EXPECT_NE(w.heightchain, plain.heightchain) << "K = " << K << ": the steps moved the heights";
    const int M = w.niter - w.nburn;
    for (int m = 0; m < M; ++m) {
      const double* h = &w.heightchain[static_cast<std::size_t>(m) * 2 * N];
      double a = 0, l = 0;
      for (int i = 0; i < N; ++i) {
        a += h[offset_at(N, i)];
        l += h[logscale_at(N, i)];
      }
      EXPECT_NEAR(a, 0.0, 1e-12) << "K = " << K << ", row " << m;
      EXPECT_NEAR(l, 0.0, 1e-12) << "K = " << K << ", row " << m;
    }
  }
  const int K = 1, d = K + 3;
  Fullrun a(3, K, 400, 250);
  a.useheights();
  Options opt;
  opt.curvestep = true;
  a.run(opt, 4);
  for (int i = 0; i < 2; ++i) {
    const double* cov = &a.curvestate[static_cast<std::size_t>(i) * (d * d + 1)];
    for (int j = 0; j < d; ++j) EXPECT_GT(cov[j * d + j], 0.0) << "curve " << i;
    EXPECT_NE(cov[(K + 1) * d], 0.0) << "curve " << i << ": offset with shift";
    EXPECT_NE(cov[(K + 2) * d + K + 1], 0.0) << "curve " << i << ": log scale with offset";
    EXPECT_EQ(cov[(K + 2) * d + 1], cov[1 * d + K + 2]) << "curve " << i << ": symmetric";
  }
  Fullrun c(3, K, 20, 0);
  c.useheights();
  std::vector<double> st = carried(3, K, 0.01, -0.5, true);
  st[1] = st[d] = 0.02;  // curve 0: correlation 2
  opt.curvestart = st.data();
  c.run(opt, 3);
  // The single-site scales: the shift's, the amplitude's, then the start of
  // the offset's (a hundredth of the value range, 2) and the log scale's.
  const double site[d] = {2.0 / 100, c.r.thetascale[amp_at(K, 3, 0, 0)], 0.02, 0.01};
  for (int j = 0; j < d; ++j) {
    for (int k = 0; k < d; ++k) {
      EXPECT_EQ(c.curvestate[j * d + k], j == k ? site[j] * site[j] : 0.0) << j << ", " << k;
    }
  }
  EXPECT_EQ(c.curvestate[d * d], -0.5);
}

}  // namespace
