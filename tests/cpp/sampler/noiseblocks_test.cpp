// The noise blocks' bounds: bump points bounded by their neighbours bumpgap
// away (the point just proposed, or the current one), between tmin - bumpgap
// and thigh + bumpgap; each weight with its own scale on (0, yrange).
#include "sampler/sampler.h"

#include "rig.h"
#include "testhost.h"

#include <gtest/gtest.h>

#include <string>
#include <vector>

namespace {

using rig::onetry;
using rig::Rig;

// Two bumps and their two weights, every move accepted (test uniform 0),
// each draw re-derived from the bounds it should have. The sides are chosen
// so that the outer limits and the neighbour bounds shape the draws: the
// first left end goes down towards tmin - bumpgap (not tlow - bumpgap), the
// last right end up towards thigh + bumpgap (not tmax + bumpgap).
TEST(NoiseBlocks, BumpsAndWeightsDrawWithinTheirNeighbours) {
  Rig r(2, 1, 2);
  r.vbumpscale.assign(6, 0.2);
  r.vweightscale = {0.2, 0.35};
  r.start();
  const double gap = r.s.bumpgap;
  const std::vector<double> v = r.vbump;
  std::vector<int> script;
  auto draw = [&](double cur, double sd, double lo, double hi, int side, const std::string& what) {
    const rig::Try t = onetry(r.pnormtab, cur, sd, lo, hi, side, 20000, 0);
    EXPECT_TRUE(t.accepted) << "fixture: the try for " << what << " must land in the square";
    script.insert(script.end(), {side, 20000, 0});
    return t.value;
  };
  const double l0 = draw(v[0], 0.2, r.s.tmin - gap, v[1] - gap, 0, "left end 0");
  const double c0 = draw(v[1], 0.2, l0 + gap, v[2] - gap, 0, "centre 0");
  const double r0 = draw(v[2], 0.2, c0 + gap, v[3] - gap, 32767, "right end 0");
  script.push_back(0);
  const double l1 = draw(v[3], 0.2, r0 + gap, v[4] - gap, 0, "left end 1");
  const double c1 = draw(v[4], 0.2, l1 + gap, v[5] - gap, 32767, "centre 1");
  const double r1 = draw(v[5], 0.2, c1 + gap, r.s.thigh + gap, 32767, "right end 1");
  script.push_back(0);
  const double w0 = draw(r.vweight[0], 0.2, 0, r.s.yrange, 32767, "weight 0");
  script.push_back(0);
  const double w1 = draw(r.vweight[1], 0.35, 0, r.s.yrange, 0, "weight 1");
  script.push_back(0);
  script.push_back(0);  // spare
  testhost::script(script);
  bumpblock(&r.s);
  weightblock(&r.s);
  EXPECT_EQ(testhost::consumed(), script.size() - 1);
  const double want[6] = {l0, c0, r0, l1, c1, r1};
  for (int e = 0; e < 6; ++e) EXPECT_DOUBLE_EQ(r.vbump[e], want[e]) << "bump point " << e;
  EXPECT_DOUBLE_EQ(r.vweight[0], w0);
  EXPECT_DOUBLE_EQ(r.vweight[1], w1);
  for (int b = 0; b < 2; ++b) {
    EXPECT_EQ(r.accvbump[b], 1u) << "bump " << b;
    EXPECT_EQ(r.accvweight[b], 1u) << "weight " << b;
  }
  for (int e = 0; e < r.N + 3; ++e) EXPECT_EQ(r.acc[e], 0u) << "acc " << e;
  EXPECT_EQ(r.vbumpprop, r.vbump);
  EXPECT_EQ(r.vweightprop, r.vweight);
  EXPECT_EQ(r.s.lpost, r.logpost());
}

}  // namespace
