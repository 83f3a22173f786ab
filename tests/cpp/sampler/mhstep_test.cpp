// One Metropolis-Hastings step: the integers it consumes and in which order,
// the test of the ratio against the log of a uniform, zero-prior proposals
// and the guard against a draw that can only give excluded values.
#include "sampler/mhstep.h"
#include "sampler/sampler.h"

#include "rig.h"
#include "testhost.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <cmath>
#include <functional>
#include <limits>
#include <string>
#include <vector>

namespace {

using rig::onetry;
using rig::Rig;

void append(std::vector<int>* to, std::initializer_list<int> ks) {
  to->insert(to->end(), ks.begin(), ks.end());
}

// The proposal copies agree with the current copies.
void expectsettled(const Rig& r, const std::string& where) {
  for (int e = 0; e < r.P; ++e) EXPECT_EQ(r.thetaprop[e], r.theta[e]) << where << ", theta " << e;
  for (int i = 0; i < r.N - 1; ++i)
    EXPECT_EQ(r.shiftprop[i], r.shift[i]) << where << ", shift " << i;
  for (int e = 0; e < 3 * r.B; ++e)
    EXPECT_EQ(r.vbumpprop[e], r.vbump[e]) << where << ", bump " << e;
  for (int b = 0; b < r.B; ++b)
    EXPECT_EQ(r.vweightprop[b], r.vweight[b]) << where << ", weight " << b;
}

// The sigma step of a sampler with N = 2, K = 1, B = 0 is one step of one
// element that excludes only its bounds, so a try with the radius integer
// 32767 proposes the current value and gives the ratio 0 exactly.
TEST(MhStep, ConsumesDrawsThenOneTestUniform) {
  struct Case {
    const char* name;
    std::vector<int> script;
    bool accepted;
  } const cases[] = {
      {"one try, uniform 0 accepts a zero ratio", {16384, 32767, 9, 0}, true},
      {"two rejected tries before the kept one", {16384, 0, 0, 0, 0, 32767, 0, 0}, true},
      {"lower side, then a uniform of 1 rejects a zero ratio", {0, 32767, 0, 32767}, false},
      {"a uniform just below 1 accepts a zero ratio", {32767, 32767, 100, 32766}, true},
  };
  for (const Case& c : cases) {
    Rig r(2, 1, 0);
    r.start();
    const double before = r.s.lpost;
    std::vector<int> script = c.script;
    script.push_back(0);  // a spare integer that the step must leave alone
    testhost::script(script);
    sigmablock(&r.s);
    EXPECT_EQ(testhost::consumed(), c.script.size()) << c.name;
    EXPECT_EQ(r.acc[r.N + 2], c.accepted ? 1u : 0u) << c.name;
    EXPECT_EQ(r.theta[r.P - 1], 0.5) << c.name;
    EXPECT_EQ(r.s.lpost, before) << c.name;
    expectsettled(r, c.name);
  }
}

// Starting states with a value on its bound.
void sigmaonyrange(Rig& r) { r.theta[4] = 2; }
void weightonyrange(Rig& r) { r.vweight[0] = 2; }
void firstleftonbound(Rig& r) { r.vbump = {-0.02, 1.0, 1.6}; }
void lastrightonbound(Rig& r) { r.vbump = {0.4, 1.0, 2.2 + 0.02}; }

// A draw equal to a bound is drawn again for the elements that exclude only
// their bounds: a current value on its bound comes back from a try with the
// radius integer 32767 (or from a side of width 0), and the second try,
// which moves away, is the proposal. Every step is accepted (uniform 0).
TEST(MhStep, DrawOnABoundIsDrawnAgain) {
  struct Kept {
    std::vector<double> Rig::*array;
    int index;
    double mean, sd, lo, hi;
    int side;
  };
  struct Case {
    const char* name;
    int B;
    void (*setup)(Rig&);
    void (*block)(Sampler*);
    std::vector<int> script;
    Kept kept;  // the second draw, which stands
  } const cases[] = {
      {"noise sd on yrange",
       0,
       sigmaonyrange,
       sigmablock,
       {32767, 5, 0, 0, 20000, 0, 0},
       {&Rig::theta, 4, 2, 0.2, 0, 2, 0}},
      {"weight on yrange",
       1,
       weightonyrange,
       weightblock,
       {32767, 5, 0, 0, 20000, 0, 0},
       {&Rig::vweight, 0, 2, 0.2, 0, 2, 0}},
      {"first left end on tmin - bumpgap",
       1,
       firstleftonbound,
       bumpblock,
       {0, 32767, 0, 32767, 20000, 0, 0, 32767, 0, 0, 32767, 0, 0},
       {&Rig::vbump, 0, -0.02, 0.1, -0.02, 1.0 - 0.02, 32767}},
      {"last right end on thigh + bumpgap",
       1,
       lastrightonbound,
       bumpblock,
       {0, 32767, 0, 0, 32767, 0, 32767, 5, 0, 0, 20000, 0, 0},
       {&Rig::vbump, 2, 2.2 + 0.02, 0.1, 1.0 + 0.02, 2.2 + 0.02, 0}},
  };
  for (const Case& c : cases) {
    Rig r(2, 1, c.B);
    c.setup(r);
    r.start();
    const Kept& k = c.kept;
    const rig::Try t = onetry(r.pnormtab, k.mean, k.sd, k.lo, k.hi, k.side, 20000, 0);
    ASSERT_TRUE(t.accepted) << c.name;
    std::vector<int> script = c.script;
    script.push_back(0);  // spare
    testhost::script(script);
    c.block(&r.s);
    EXPECT_EQ(testhost::consumed(), c.script.size()) << c.name;
    EXPECT_DOUBLE_EQ((r.*k.array)[k.index], t.value) << c.name;
    EXPECT_NE((r.*k.array)[k.index], k.mean) << c.name;
  }
}

// Where one slot of a block's state goes when the step is accepted.
struct Slot {
  std::vector<double> Rig::*array;
  int index;
  double proposed;
};

// What a step should do, re-derived from the rig's state: the integers of
// its draws, the ratio R, the proposed values and the integers that the rest
// of the block consumes after the test uniform.
struct Plan {
  std::vector<int> draws, after;
  double R;
  std::vector<Slot> slots;
};

struct StepCase {
  const char* name;
  int N, K, B;
  std::function<void(Rig&)> setup;
  std::function<Plan(Rig&)> plan;
  std::function<void(Sampler*)> block;
  std::function<std::uint32_t(const Rig&)> counter;  // null for the shifts
};

// Draws one element with the try (k1, k2, angle 0) and checks the test's own
// choice of integers: the try must land in the square.
double drawone(Rig& r, Plan* p, double cur, double sd, double lo, double hi, int k1, int k2,
               const char* what) {
  const rig::Try t = onetry(r.pnormtab, cur, sd, lo, hi, k1, k2, 0);
  EXPECT_TRUE(t.accepted) << "fixture: the try for " << what << " must land in the square";
  append(&p->draws, {k1, k2, 0});
  p->R += rig::logq(r.pnormtab, cur, t.value, sd, lo, hi) -
          rig::logq(r.pnormtab, t.value, cur, sd, lo, hi);
  return t.value;
}

// Log ratio of the inverse-gamma(0.01, 0.01) prior of sigma and the weights.
double igratio(double cur, double next) {
  return std::log(std::pow(cur / next, 1.01)) - 0.01 * (1 / next - 1 / cur);
}

std::vector<StepCase> stepcases() {
  std::vector<StepCase> cases;
  cases.push_back({"shift of curve 0", 2, 1, 0, [](Rig&) {},
                   [](Rig& r) {
                     Plan p{{}, {}, 0, {}};
                     const double q = 0.25 * 2;
                     const double x =
                         drawone(r, &p, r.shift[0], 2.0 / 100, -q, q, 32767, 20000, "shift");
                     std::vector<double> sh = r.shift;
                     sh[0] = x;
                     p.R += r.logpost(r.theta, sh, r.vweight, r.vbump) - r.s.lpost;
                     p.slots = {{&Rig::shift, 0, x}};
                     return p;
                   },
                   shiftblock, nullptr});
  for (int side : {0, 32767}) {
    cases.push_back({side == 0 ? "noise sd, down" : "noise sd, up", 2, 1, 0, [](Rig&) {},
                     [side](Rig& r) {
                       Plan p{{}, {}, 0, {}};
                       const int e = r.P - 1;
                       const double cur = r.theta[e];
                       const double x =
                           drawone(r, &p, cur, r.thetascale[e], 0, 2, side, 20000, "sigma");
                       std::vector<double> th = r.theta;
                       th[e] = x;
                       p.R +=
                           r.logpost(th, r.shift, r.vweight, r.vbump) - r.s.lpost + igratio(cur, x);
                       p.slots = {{&Rig::theta, e, x}};
                       return p;
                     },
                     sigmablock, [](const Rig& r) { return r.acc[r.N + 2]; }});
  }
  cases.push_back({"bump weight", 2, 1, 1, [](Rig&) {},
                   [](Rig& r) {
                     Plan p{{}, {}, 0, {}};
                     const double cur = r.vweight[0];
                     const double x =
                         drawone(r, &p, cur, r.vweightscale[0], 0, 2, 32767, 20000, "weight");
                     std::vector<double> w = r.vweight;
                     w[0] = x;
                     p.R += r.logpost(r.theta, r.shift, w, r.vbump) - r.s.lpost + igratio(cur, x);
                     p.slots = {{&Rig::vweight, 0, x}};
                     return p;
                   },
                   weightblock, [](const Rig& r) { return r.accvweight[0]; }});
  struct Sides {
    const char* name;
    int k[4];
  };
  // The second bump sits close to its bounds and moves away from them.
  for (const Sides& sd :
       {Sides{"variance bump, down up down", {0, 32767, 0, 0}},
        Sides{"variance bump near its bounds, up down up", {32767, 0, 32767, 1}}}) {
    const Sides sides = sd;
    cases.push_back(
        {sides.name, 2, 1, 1,
         [sides](Rig& r) {
           r.vbumpscale.assign(3, 0.3);
           if (sides.k[3]) r.vbump = {0.0, 0.5, 0.55};
         },
         [sides](Rig& r) {
           Plan p{{}, {}, 0, {}};
           const double gap = r.s.bumpgap, top = r.s.thigh + gap;
           const std::vector<double>& v = r.vbump;
           const int* k = sides.k;
           const double xl =
               drawone(r, &p, v[0], 0.3, r.s.tmin - gap, v[1] - gap, k[0], 20000, "left");
           const double xc = drawone(r, &p, v[1], 0.3, xl + gap, v[2] - gap, k[1], 20000, "centre");
           const double xr = drawone(r, &p, v[2], 0.3, xc + gap, top, k[2], 20000, "right");
           p.R += r.logpost(r.theta, r.shift, r.vweight, {xl, xc, xr}) - r.s.lpost;
           p.slots = {{&Rig::vbump, 0, xl}, {&Rig::vbump, 1, xc}, {&Rig::vbump, 2, xr}};
           return p;
         },
         bumpblock, [](const Rig& r) { return r.accvbump[0]; }});
  }
  // Sides of centre, left end, right end and amplitude.
  for (const Sides& sd : {Sides{"joint move of the older component, up", {32767, 32767, 0, 32767}},
                          Sides{"joint move of the older component, down", {0, 0, 0, 32767}}}) {
    const Sides sides = sd;
    cases.push_back(
        {sides.name, 2, 2, 0,
         [](Rig& r) {
           for (int e : {0, 2, 4}) r.thetascale[e] = 0.3;
           r.thetascale[amp_at(2, 2, 0, 0)] = 0.2;
         },
         [sides](Rig& r) {
           Plan p{{}, {}, 0, {}};
           const int K = 2, A = amp_at(K, 2, 0, 0);
           const int* k = sides.k;
           const double c = r.theta[0], l = r.theta[K], rt = r.theta[2 * K], a = r.theta[A];
           const double xc = drawone(r, &p, c, 0.3, std::max(r.pt.cedge[0], l),
                                     std::min(r.pt.cedge[14 * K], rt), k[0], 20000, "centre");
           // going up, a long step that takes the left end past the current centre
           const bool up = k[0] == 32767;
           const double xl = drawone(r, &p, l, 0.3, r.pt.ledge[0], std::min(r.pt.ledge[14 * K], xc),
                                     k[1], up ? 3000 : 20000, "left end");
           if (up) {
             EXPECT_GT(xl, c) << "fixture: the left end should pass the current centre";
           }
           const double xr = drawone(r, &p, rt, 0.3, std::max(r.pt.redge[0], xc),
                                     r.pt.redge[14 * K], k[2], 20000, "right end");
           const double rest = r.ampsum[0] - a;
           const double xa = drawone(r, &p, a, 0.2, std::max(-1 - rest, r.pt.aedge[0]),
                                     std::min(1 - rest, r.pt.aedge[14 * K]), k[3], 20000, "amp");
           std::vector<double> th = r.theta;
           th[0] = xc;
           th[K] = xl;
           th[2 * K] = xr;
           th[A] = xa;
           p.R += r.logpost(th, r.shift, r.vweight, r.vbump) - r.s.lpost;
           p.slots = {{&Rig::theta, 0, xc},
                      {&Rig::theta, K, xl},
                      {&Rig::theta, 2 * K, xr},
                      {&Rig::theta, A, xa},
                      {&Rig::ampsum, 0, xa}};
           return p;
         },
         jointblock, [](const Rig& r) { return r.s.accjoint; }});
  }
  cases.push_back({"centre of the newest component", 2, 1, 0, [](Rig& r) { r.theta[0] = 0.6; },
                   [](Rig& r) {
                     Plan p{{}, {}, 0, {}};
                     const double x = drawone(r, &p, r.theta[0], r.thetascale[0], r.theta[1],
                                              r.theta[2], 32767, 20000, "centre");
                     std::vector<double> th = r.theta;
                     th[0] = x;
                     p.R += r.logpost(th, r.shift, r.vweight, r.vbump) - r.s.lpost;
                     // left end, right end and amplitude follow; each try lands in the
                     // square whichever centre they see, and each uses its test uniform
                     for (int step = 0; step < 3; ++step)
                       append(&p.after, {32767, 20000, 0, 32767});
                     p.slots = {{&Rig::theta, 0, x}};
                     return p;
                   },
                   newestblock, [](const Rig& r) { return r.acc[0]; }});
  return cases;
}

// Each kind of step against the ratio re-derived from its proposal: a
// uniform of 0 accepts any finite ratio, one of 1 only a positive one, and
// the integers on either side of exp(R) split acceptance from rejection.
// A swapped Hastings term, a missing or inverted prior term, a wrong copy
// handed to the log posterior or a wrong bound moves the split.
TEST(MhStep, AcceptsExactlyWhenRatioExceedsLogUniform) {
  for (const StepCase& c : stepcases()) {
    Rig probe(c.N, c.K, c.B);
    c.setup(probe);
    probe.start();
    const Plan plan = c.plan(probe);
    ASSERT_TRUE(std::isfinite(plan.R)) << c.name;
    const rig::Threshold t = rig::threshold(plan.R);
    ASSERT_GT(t.margin, 1e-9) << c.name << ": ratio too close to a uniform's log";
    std::vector<int> ks = {0, t.accept, 32767};
    if (t.accept < 32767) ks.push_back(t.reject);
    for (int k : ks) {
      for (bool cached : {false, true}) {
        const std::string row = std::string(c.name) + ", uniform " + std::to_string(k) +
                                ", R = " + std::to_string(plan.R) + (cached ? ", cached" : "");
        const bool want = plan.R > std::log(k / 32767.0);
        Rig r(c.N, c.K, c.B);
        c.setup(r);
        r.start(cached);
        const double lpost0 = r.s.lpost;
        std::vector<int> script = plan.draws;
        script.push_back(k);
        script.insert(script.end(), plan.after.begin(), plan.after.end());
        testhost::script(script);
        c.block(&r.s);
        EXPECT_EQ(testhost::consumed(), script.size()) << row;
        for (const Slot& s : plan.slots) {
          const double start = (probe.*s.array)[s.index];
          EXPECT_DOUBLE_EQ((r.*s.array)[s.index], want ? s.proposed : start)
              << row << ", slot " << s.index;
        }
        if (c.counter) {
          EXPECT_EQ(c.counter(r), want ? 1u : 0u) << row;
        }
        EXPECT_EQ(r.s.lpost, r.logpost()) << row << ": lpost is the current state's";
        if (!want && plan.after.empty()) {
          EXPECT_EQ(r.s.lpost, lpost0) << row;
        }
        expectsettled(r, row);
      }
    }
  }
}

// A proposal with zero prior density (an older centre in a bin of height 0)
// is rejected without a test uniform: the copies are restored, ampsum
// returns to its value, lpost and the counter stay.
TEST(MhStep, ZeroPriorRejectsWithoutTestUniform) {
  for (bool cached : {false, true}) {
    SCOPED_TRACE(cached ? "cached evaluation" : "likely() for every proposal");
    testhost::reset();
    Rig r(2, 2, 0);
    for (int e : {0, 2, 4}) r.thetascale[e] = 0.3;
    for (int j = 9; j < kBins; ++j) r.pt.cheight[j * 2 + 0] = 0;  // centre 1.0 and above
    r.start(cached);
    const std::vector<double> theta0 = r.theta;
    const double lpost0 = r.s.lpost, ampsum0 = r.ampsum[0];
    ASSERT_NE(lpost0, 0.0);
    const rig::Try tc =
        onetry(r.pnormtab, r.theta[0], 0.3, r.theta[2], r.theta[4], 32767, 20000, 0);
    ASSERT_TRUE(tc.accepted);
    ASSERT_GT(tc.value, 1.0) << "fixture: the centre must land in a bin of height 0";
    // the centre moves up into the empty bin, left and right end keep their
    // values (radius 32767), and the amplitude needs a second draw because the
    // first equals its current value
    testhost::script({32767, 20000, 0, 5, 32767, 0, 5, 32767, 0,  //
                      5, 32767, 0, 32767, 20000, 0,               //
                      0});                                        // spare
    jointblock(&r.s);
    EXPECT_EQ(testhost::consumed(), 15u);
    EXPECT_EQ(r.theta, theta0);
    EXPECT_EQ(r.s.lpost, lpost0);
    EXPECT_EQ(r.ampsum[0], ampsum0);
    EXPECT_EQ(r.s.accjoint, 0u);
    expectsettled(r, "after the joint move");
  }
}

// With every older height 0 each proposal of every block has zero prior, so
// a whole sweep consumes its draws and nothing else, and changes nothing.
TEST(MhStep, SweepOfZeroPriorProposalsDrawsNoTestUniform) {
  for (bool cached : {false, true}) {
    SCOPED_TRACE(cached ? "cached evaluation" : "likely() for every proposal");
    testhost::reset();
    Rig r(2, 2, 1);
    std::fill(r.priortab.begin(), r.priortab.begin() + 14 * 2 * (2 + 2), 0.0);  // all heights
    r.start(cached);
    ASSERT_EQ(r.s.lpost, 0.0);
    const std::vector<double> theta0 = r.theta, shift0 = r.shift, vbump0 = r.vbump,
                              vweight0 = r.vweight;
    const int K = 2;
    // A draw that keeps the current value, and one that moves up, checked to
    // land in the square for the newest component's bounds.
    const std::initializer_list<int> keep = {0, 32767, 0};
    std::vector<int> script;
    auto moveup = [&](double cur, double sd, double lo, double hi, const char* what) {
      EXPECT_TRUE(onetry(r.pnormtab, cur, sd, lo, hi, 32767, 20000, 0).accepted) << what;
      append(&script, {32767, 20000, 0});
    };
    const int c = K - 1, l = 2 * K - 1, rt = 3 * K - 1, a = amp_at(K, 2, K - 1, 0);
    append(&script, keep);  // shift
    append(&script, keep);  // centre: excluded
    moveup(r.theta[c], r.thetascale[c], r.theta[l], r.theta[rt], "centre");
    moveup(r.theta[l], r.thetascale[l], r.s.tlow, r.theta[c], "left end");
    moveup(r.theta[rt], r.thetascale[rt], r.theta[c], r.s.thigh, "right end");
    moveup(r.theta[a], r.thetascale[a], -1, 1, "newest amplitude");
    for (int e = 0; e < 3; ++e) append(&script, keep);  // older centre, left, right
    append(&script, keep);                              // older amplitude: excluded
    const int oa = amp_at(K, 2, 0, 0);
    moveup(r.theta[oa], r.thetascale[oa], -0.7, 0.7, "older amplitude");
    append(&script, keep);                              // sigma
    for (int e = 0; e < 3; ++e) append(&script, keep);  // bump points
    append(&script, keep);                              // weight
    const std::size_t draws = script.size();
    script.push_back(0);  // spare
    testhost::script(script);
    sweep(&r.s);
    EXPECT_EQ(testhost::consumed(), draws);
    EXPECT_EQ(r.theta, theta0);
    EXPECT_EQ(std::vector<double>(r.shift.begin(), r.shift.end() - 1),
              std::vector<double>(shift0.begin(), shift0.end() - 1));
    EXPECT_EQ(r.vbump, vbump0);
    EXPECT_EQ(r.vweight, vweight0);
    EXPECT_EQ(r.s.lpost, 0.0);
    for (int e = 0; e < r.N + 3; ++e) EXPECT_EQ(r.acc[e], 0u) << "acc " << e;
    EXPECT_EQ(r.s.accjoint, 0u);
    EXPECT_EQ(r.accvbump[0], 0u);
    EXPECT_EQ(r.accvweight[0], 0u);
    expectsettled(r, "after the sweep");
  }
}

// An element whose interval is a single point that is also excluded: after
// 1000 draws of three integers each the step gives up, without evaluating
// the log posterior and without a test uniform.
TEST(MhStep, GuardGivesUpOnDegenerateInterval) {
  struct Case {
    const char* name;
    int N, K, B;
    std::function<void(Rig&)> setup;
    std::function<void(Sampler*)> block;
    std::size_t before;  // integers of the draws that precede the degenerate one
    std::function<std::uint32_t(const Rig&)> counter;
  } const cases[] = {
      {"older amplitude on a one-point histogram", 2, 2, 0,
       [](Rig& r) {
         const double a = r.theta[amp_at(2, 2, 0, 0)];
         for (int j = 0; j < kEdges; ++j) r.pt.aedge[j * 2 + 0] = a;
       },
       jointblock, 9, [](const Rig& r) { return r.s.accjoint; }},
      {"left end of a bump squeezed against its lower bound", 2, 1, 1,
       [](Rig& r) {
         r.vbump = {-0.02, 0.0, 0.6};
       },
       bumpblock, 0, [](const Rig& r) { return r.accvbump[0]; }},
  };
  for (const Case& c : cases) {
    Rig r(c.N, c.K, c.B);
    c.setup(r);
    r.start();
    const std::vector<double> theta0 = r.theta, vbump0 = r.vbump, ampsum0 = r.ampsum;
    const double lpost0 = r.s.lpost;
    const double nan = std::numeric_limits<double>::quiet_NaN();
    std::fill(r.warped.begin(), r.warped.end(), nan);  // an evaluation would overwrite it
    const std::size_t want = c.before + 3 * 1000;
    // keep-the-mean draws before, then any integers: a zero-width side
    // always returns the mean
    std::vector<int> script = rig::randomscript(want + 1, 7);
    for (std::size_t e = 0; e < c.before; e += 3) script[e + 1] = 32767;
    testhost::script(script);
    c.block(&r.s);
    EXPECT_EQ(testhost::consumed(), want) << c.name;
    for (double w : r.warped) EXPECT_TRUE(std::isnan(w)) << c.name << ": evaluated";
    EXPECT_EQ(r.theta, theta0) << c.name;
    EXPECT_EQ(r.vbump, vbump0) << c.name;
    EXPECT_EQ(r.ampsum, ampsum0) << c.name;
    EXPECT_EQ(r.s.lpost, lpost0) << c.name;
    EXPECT_EQ(c.counter(r), 0u) << c.name;
    expectsettled(r, c.name);
  }
}

}  // namespace
