// The warp blocks' bounds: each step reads the state that the previous step
// left, the amplitude bounds follow from the sums of the other amplitudes,
// and a joint move bounds its ends by the centre it has just proposed.
#include "sampler/sampler.h"

#include "rig.h"
#include "testhost.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <cmath>
#include <string>
#include <vector>

namespace {

using rig::onetry;
using rig::Rig;

// Scripts steps that are all accepted (test uniform 0) and re-derives the
// value of each draw from its bounds.
struct Accepting {
  Rig& r;
  std::vector<int> script;
  double draw(double cur, double sd, double lo, double hi, int side, int radius,
              const std::string& what, bool test = true) {
    const rig::Try t = onetry(r.pnormtab, cur, sd, lo, hi, side, radius, 0);
    EXPECT_TRUE(t.accepted) << "fixture: the try for " << what << " must land in the square";
    script.insert(script.end(), {side, radius, 0});
    if (test) script.push_back(0);
    return t.value;
  }
};

// Centre, left end, right end and amplitudes of the newest component, all
// accepted: the left end is bounded by the new centre, the right end too,
// and each amplitude by the sum of the others so that the last curve's
// amplitude stays within [-1, 1]. The rows make the upper sum bound 1 - r
// bind, then the lower one -1 - r, with and without an older component in
// front (then the newest one is component 1).
TEST(NewestBlock, EachStepReadsTheBoundsThePreviousStepLeft) {
  struct Case {
    int K;
    double a0, a1;        // starting amplitudes of curves 0 and 1
    int side, radius[2];  // the amplitudes' tries
  } const cases[] = {
      {1, 0.6, 0.3, 32767, {20000, 32000}},
      {2, 0.6, 0.3, 32767, {20000, 32000}},
      {1, -0.45, -0.5, 0, {20000, 32700}},
      {2, -0.45, -0.5, 0, {20000, 32700}},
  };
  for (const Case& cs : cases) {
    const int K = cs.K, k = K - 1;
    const std::string row = "K = " + std::to_string(K) + ", a0 = " + std::to_string(cs.a0);
    Rig r(3, K, 0);
    const int c = centre_at(K, k), l = left_at(K, k), rt = right_at(K, k);
    const int a[2] = {amp_at(K, 3, k, 0), amp_at(K, 3, k, 1)};
    r.theta[a[0]] = cs.a0;
    r.theta[a[1]] = cs.a1;
    r.start();
    const std::vector<double> before = r.theta;
    Accepting s{r, {}};
    const double xc =
        s.draw(r.theta[c], r.thetascale[c], r.theta[l], r.theta[rt], 32767, 20000, "centre");
    const double xl = s.draw(r.theta[l], r.thetascale[l], r.s.tlow, xc, 32767, 2000, "left");
    const double xr = s.draw(r.theta[rt], r.thetascale[rt], xc, r.s.thigh, 0, 20000, "right");
    ASSERT_GT(xl, before[c]) << row << ": fixture: the left end should pass the old centre";
    double x[2] = {cs.a0, cs.a1};
    for (int i = 0; i < 2; ++i) {
      const double rest = x[1 - i];  // the other stored amplitude, as it stands
      const double lo = std::max(-1.0, -1 - rest), hi = std::min(1.0, 1 - rest);
      ASSERT_TRUE(lo > -1 || hi < 1) << row << ": fixture: a sum bound must bind";
      x[i] = s.draw(x[i], 0.1, lo, hi, cs.side, cs.radius[i], "amplitude");
    }
    s.script.push_back(0);  // spare
    testhost::script(s.script);
    newestblock(&r.s);
    EXPECT_EQ(testhost::consumed(), s.script.size() - 1) << row;
    EXPECT_DOUBLE_EQ(r.theta[c], xc) << row;
    EXPECT_DOUBLE_EQ(r.theta[l], xl) << row;
    EXPECT_DOUBLE_EQ(r.theta[rt], xr) << row;
    EXPECT_DOUBLE_EQ(r.theta[a[0]], x[0]) << row;
    EXPECT_DOUBLE_EQ(r.theta[a[1]], x[1]) << row;
    EXPECT_LE(std::abs(x[0] + x[1]), 1.0) << row;
    EXPECT_NEAR(r.ampsum[k], x[0] + x[1], 1e-15) << row;
    for (int e = 0; e < 5; ++e) EXPECT_EQ(r.acc[e], 1u) << row << ", acc " << e;
    EXPECT_EQ(r.acc[5], 0u) << row << ": sigma's count";
    for (int e = 0; e < r.P; ++e) {
      if (e != c && e != l && e != rt && e != a[0] && e != a[1]) {
        EXPECT_EQ(r.theta[e], before[e]) << row << ", untouched slot " << e;
      }
    }
    EXPECT_EQ(r.thetaprop, r.theta) << row;
    EXPECT_EQ(r.s.lpost, r.logpost()) << row;
  }
}

// A joint move of the older component of K = 2, N = 3 in which every kind
// of bound binds: the centre's edges inside its current ends, the ends by the
// proposed centre, the second amplitude by 1 minus the first proposed one.
TEST(JointBlock, BoundsComeFromEdgesAndTheProposedValues) {
  Rig r(3, 2, 0);
  const int K = 2, A = K * 2;
  for (int j = 0; j < kEdges; ++j) r.pt.cedge[j * K] = 0.5 + 0.05 * j;  // 0.5 .. 1.2
  const int a0 = amp_at(K, 3, 0, 0), a1 = amp_at(K, 3, 0, 1);
  r.thetascale[a0] = 0.2;
  r.thetascale[a1] = 0.4;
  r.start();
  const std::vector<double> before = r.theta;
  const double c = r.theta[0], l = r.theta[K], rt = r.theta[2 * K];
  ASSERT_LT(l, 0.5);   // the centre's lower bound is edge 0, not the left end
  ASSERT_GT(rt, 1.2);  // and its upper bound edge 14, not the right end
  Accepting s{r, {}};
  const double xc = s.draw(c, r.thetascale[0], 0.5, 1.2, 32767, 20000, "centre", false);
  const double xl = s.draw(l, r.thetascale[K], r.pt.ledge[0], std::min(r.pt.ledge[14 * K], xc),
                           32767, 5000, "left end", false);
  const double xr = s.draw(rt, r.thetascale[2 * K], std::max(r.pt.redge[0], xc), r.pt.redge[14 * K],
                           0, 20000, "right end", false);
  // amplitude 0: the other current amplitude is -0.1, interval [-0.7, 0.7]
  const double x0 =
      s.draw(r.theta[a0], 0.2, std::max(-1 - r.theta[a1], r.pt.aedge[0]),
             std::min(1 - r.theta[a1], r.pt.aedge[14 * A]), 32767, 10000, "amplitude 0", false);
  ASSERT_GT(x0, 0.3) << "fixture: 1 - x0 must lie below the last edge 0.7";
  const double x1 = s.draw(r.theta[a1], 0.4, std::max(-1 - x0, r.pt.aedge[1]),
                           std::min(1 - x0, r.pt.aedge[14 * A + 1]), 32767, 20000, "amplitude 1");
  ASSERT_GT(xl, c) << "fixture: the left end should pass the current centre";
  s.script.push_back(0);  // spare
  testhost::script(s.script);
  jointblock(&r.s);
  EXPECT_EQ(testhost::consumed(), s.script.size() - 1);
  EXPECT_DOUBLE_EQ(r.theta[0], xc);
  EXPECT_DOUBLE_EQ(r.theta[K], xl);
  EXPECT_DOUBLE_EQ(r.theta[2 * K], xr);
  EXPECT_DOUBLE_EQ(r.theta[a0], x0);
  EXPECT_DOUBLE_EQ(r.theta[a1], x1);
  EXPECT_NEAR(r.ampsum[0], x0 + x1, 1e-15);
  EXPECT_EQ(r.s.accjoint, 1u);
  for (int e = 0; e < r.N + 3; ++e) EXPECT_EQ(r.acc[e], 0u) << "acc " << e;
  for (int e : {1, 3, 5, 8, 9, 10}) EXPECT_EQ(r.theta[e], before[e]) << "newest slot " << e;
  EXPECT_EQ(r.thetaprop, r.theta);
  EXPECT_EQ(r.s.lpost, r.logpost());
}

}  // namespace
