// The two evaluation paths: the cached one returns the reference's double for
// every kind of change, accepted or rejected, under a weight and the model's
// variants, and so takes the same decisions on the same integers.
#include "bexolt.h"
#include "sampler/curvestep.h"
#include "sampler/evaluate.h"
#include "sampler/fastpath.h"
#include "sampler/sampler.h"
#include "sampler/sortedpath.h"

#include "rig.h"
#include "testhost.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <cmath>
#include <cstdint>
#include <string>
#include <vector>

namespace {

using rig::Rig;

// One proposal: what it changes in the proposal copies, and which copies
// the evaluation reads.
struct Step {
  const char* name;
  Change change;
  int curve;
  void (*propose)(Rig& r);
  bool bumps, weights;  // the evaluation reads vbumpprop, vweightprop
};

double evalstep(Rig& r, const Step& st) {
  return evaluate(&r.s, r.s.thetaprop, st.weights ? r.s.vweightprop : r.s.vweight,
                  st.bumps ? r.s.vbumpprop : r.s.vbump, st.change, st.curve);
}

// Makes the proposal copies the current state (accepted) or puts the current
// state back into them, in place: the sampler holds their addresses.
void settle(Rig& r, bool accepted) {
  std::vector<double>* from[] = {&r.thetaprop, &r.shiftprop, &r.vbumpprop, &r.vweightprop,
                                 &r.heightprop};
  std::vector<double>* to[] = {&r.theta, &r.shift, &r.vbump, &r.vweight, &r.height};
  for (int c = 0; c < 5; ++c) {
    if (accepted) {
      std::copy(from[c]->begin(), from[c]->end(), to[c]->begin());
    } else {
      std::copy(to[c]->begin(), to[c]->end(), from[c]->begin());
    }
  }
}

// Every kind of change the blocks make, on N = 3, K = 2, B = 1.
const Step kSteps[] = {
    {"shift of curve 0", Change::kCurve, 0, [](Rig& r) { r.shiftprop[0] += 0.02; }, false, false},
    {"shift of curve 1", Change::kCurve, 1, [](Rig& r) { r.shiftprop[1] -= 0.03; }, false, false},
    {"newest amplitude of curve 1", Change::kCurve, 1,
     [](Rig& r) { r.thetaprop[amp_at(2, 3, 1, 1)] += 0.15; }, false, false},
    {"shift and both amplitudes of curve 1 (joint curve step)", Change::kCurve, 1,
     [](Rig& r) {
       r.shiftprop[1] += 0.025;
       r.thetaprop[amp_at(2, 3, 0, 1)] -= 0.1;
       r.thetaprop[amp_at(2, 3, 1, 1)] += 0.12;
     },
     false, false},
    {"newest centre", Change::kAll, -1, [](Rig& r) { r.thetaprop[centre_at(2, 1)] += 0.04; }, false,
     false},
    {"older left end", Change::kAll, -1, [](Rig& r) { r.thetaprop[left_at(2, 0)] -= 0.05; }, false,
     false},
    {"sigma", Change::kNoise, -1, [](Rig& r) { r.thetaprop[sigma_at(2, 3)] *= 1.3; }, false, false},
    {"bump centre", Change::kNoise, -1, [](Rig& r) { r.vbumpprop[1] += 0.1; }, true, false},
    {"bump weight", Change::kNoise, -1, [](Rig& r) { r.vweightprop[0] *= 0.7; }, false, true},
};

// The changes of the height terms (kAmplitudeScale), on N = 3; each also
// moves the last curve's derived terms. The table's other changes run
// under the heights first.
const Step kHeightSteps[] = {
    {"offset of curve 0", Change::kHeight, 0, [](Rig& r) { r.heightprop[offset_at(3, 0)] += 0.07; },
     false, false},
    {"log scale of curve 1", Change::kHeight, 1,
     [](Rig& r) { r.heightprop[logscale_at(3, 1)] -= 0.11; }, false, false},
    {"log scale of curve 0", Change::kHeight, 0,
     [](Rig& r) { r.heightprop[logscale_at(3, 0)] += 0.09; }, false, false},
    {"shift, amplitudes, offset and log scale of curve 1 (joint curve step)", Change::kCurveHeight,
     1,
     [](Rig& r) {
       r.shiftprop[1] -= 0.02;
       r.thetaprop[amp_at(2, 3, 0, 1)] += 0.08;
       r.thetaprop[amp_at(2, 3, 1, 1)] -= 0.06;
       r.heightprop[offset_at(3, 1)] += 0.04;
       r.heightprop[logscale_at(3, 1)] -= 0.07;
     },
     false, false},
    {"shift, newest amplitude and log scale of curve 0 (joint curve step)", Change::kCurveHeight, 0,
     [](Rig& r) {
       r.shiftprop[0] += 0.03;
       r.thetaprop[amp_at(2, 3, 1, 0)] += 0.05;
       r.heightprop[logscale_at(3, 0)] += 0.05;
     },
     false, false},
    {"offset and log scale of both curves (the walk)", Change::kAll, -1,
     [](Rig& r) {
       r.heightprop[offset_at(3, 1)] -= 0.05;
       r.heightprop[logscale_at(3, 0)] -= 0.04;
       r.thetaprop[centre_at(2, 1)] += 0.01;
     },
     false, false},
};

// The steps a variant runs: the table, then with the heights their changes.
std::vector<Step> stepsof(bool heights) {
  std::vector<Step> steps(std::begin(kSteps), std::end(kSteps));
  if (heights) steps.insert(steps.end(), std::begin(kHeightSteps), std::end(kHeightSteps));
  return steps;
}

// Free offsets and log scales of N = 3 to start from.
const std::vector<double> kHeightStart = {0.2, -0.15, 0.1, -0.2};

// Missing points of the three curves of 5 points: curve 0 misses its first
// point (its interpolant starts flat at point 1), curve 1 a run of two
// inside (a gap where it says nothing), curve 2 its last point.
const unsigned char kObserved[15] = {0, 1, 1, 1, 1, 1, 0, 0, 1, 1, 1, 1, 1, 1, 0};
const int kFirstObserved[3] = {1, 0, 0};
const int kLastObserved[3] = {4, 4, 3};

// N = 3, K = 2, B = 1: every kind of change the blocks make, each evaluated
// on both paths, then accepted or rejected on both. With weight 1 and the
// model as it stands the value is also likely()'s.
TEST(Evaluate, CachedPathGivesTheReferenceDoubleForEveryChange) {
  struct Variant {
    const char* name;
    double weight;
    int amplitude;
    bool logprior, exactsum, masked;
  } const variants[] = {
      {"the model as it stands", 1.0, kAmplitudeNone, false, false, false},
      {"weight 2.5", 2.5, kAmplitudeNone, false, false, false},
      {"offsets integrated out", 1.0, kAmplitudeOffset, false, false, false},
      {"log-space prior, exact pair total", 0.4, kAmplitudeNone, true, true, false},
      {"an offset and a log scale per curve", 1.0, kAmplitudeScale, false, false, false},
      {"heights, weight 1.5, log-space prior, exact pair total", 1.5, kAmplitudeScale, true, true,
       false},
      {"missing points", 1.0, kAmplitudeNone, false, false, true},
      {"missing points, offsets integrated out", 1.0, kAmplitudeOffset, false, false, true},
      {"missing points, log-space prior, exact pair total", 0.4, kAmplitudeNone, true, true, true},
      {"missing points and an offset and a log scale per curve", 1.0, kAmplitudeScale, false, false,
       true},
  };
  for (const Variant& v : variants) {
    Rig ref(3, 2, 1), fast(3, 2, 1);
    const bool heights = v.amplitude == kAmplitudeScale;
    for (Rig* r : {&ref, &fast}) {
      r->start(false);
      r->s.weight = v.weight;
      r->s.model.amplitude = v.amplitude;
      r->s.model.logprior = v.logprior;
      r->s.model.exactsum = v.exactsum;
      if (heights) r->useheights(kHeightStart);
    }
    if (v.masked) {
      const double all = ref.s.lpost;
      const Observed ob = {kObserved, kFirstObserved, kLastObserved};
      ref.s.model.observed = fast.s.model.observed = ob;
      ref.s.lpost = evaluate(&ref.s, ref.s.theta, ref.s.vweight, ref.s.vbump, Change::kAll, -1);
      commit(&ref.s, true);
      EXPECT_NE(ref.s.lpost, all) << v.name << ": fixture: the missing points should matter";
    }
    // The caches are taken and filled under the variant, as a run does.
    fast.s.fast = newfastpath(3, 5, 2, 1, heights, v.masked);
    evalstep(fast, {"start", Change::kAll, -1, [](Rig&) {}, false, false});
    commit(&fast.s, true);
    const bool plain =
        v.weight == 1.0 && v.amplitude == kAmplitudeNone && !v.logprior && !v.exactsum && !v.masked;
    // Each step accepted in one pass and rejected in the other, its
    // neighbours the other way, so that each kind of change meets a cache
    // left by an acceptance and by a rejection.
    const std::vector<Step> steps = stepsof(heights);
    for (int pass = 0; pass < 2; ++pass) {
      for (std::size_t i = 0; i < steps.size(); ++i) {
        const Step& st = steps[i];
        const bool accepted = (i + pass) % 2 == 0;
        const std::string row = std::string(v.name) + ", " + st.name + ", pass " +
                                std::to_string(pass) + (accepted ? ", accepted" : ", rejected");
        st.propose(ref);
        st.propose(fast);
        const double want = evalstep(ref, st);
        EXPECT_EQ(evalstep(fast, st), want) << row;
        EXPECT_EQ(fast.shiftprop[2], ref.shiftprop[2]) << row << ": derived last shift";
        if (heights) {
          EXPECT_EQ(fast.heightprop[offset_at(3, 2)], ref.heightprop[offset_at(3, 2)]) << row;
          EXPECT_EQ(fast.heightprop[logscale_at(3, 2)], ref.heightprop[logscale_at(3, 2)]) << row;
        }
        if (plain) {
          EXPECT_EQ(want, ref.logpost(ref.thetaprop, ref.shiftprop,
                                      st.weights ? ref.vweightprop : ref.vweight,
                                      st.bumps ? ref.vbumpprop : ref.vbump))
              << row << ": likely()";
        }
        commit(&ref.s, accepted);
        commit(&fast.s, accepted);
        settle(ref, accepted);
        settle(fast, accepted);
      }
    }
    EXPECT_NE(ref.theta[centre_at(2, 1)], 1.1) << v.name << ": fixture: the state should move";
    const Step all = {"the current state", Change::kAll, -1, [](Rig&) {}, false, false};
    EXPECT_EQ(evalstep(fast, all), evalstep(ref, all)) << v.name << ", the final state";
  }
}

// The sorted sums' cached path against the reference evaluation of the same
// model (every proposal summed from one sorted sweep) and against the pair
// loop: a tree step, a sweep and a rebuild on acceptance form the same value
// to rounding, whichever way each step went.
TEST(Evaluate, SortedPathGivesTheReferenceValueToRounding) {
  for (const int amplitude : {kAmplitudeNone, kAmplitudeScale})
    for (const double weight : {1.0, 2.5}) {
      const bool heights = amplitude == kAmplitudeScale;
      Rig pair(3, 2, 1), ref(3, 2, 1), sorted(3, 2, 1);
      std::vector<std::uint32_t> order(2 * 3 * 5);
      for (Rig* r : {&pair, &ref, &sorted}) {
        r->start(false);
        r->s.weight = weight;
        if (heights) r->useheights(kHeightStart);
      }
      for (Rig* r : {&ref, &sorted}) {
        r->s.model.sortedsum = true;
        r->s.ws.order = order.data();
      }
      sorted.s.sorted = newsortedpath(3, 5, 1, 1, sorted.yobs.data(), nullptr, heights);
      evalstep(sorted, {"start", Change::kAll, -1, [](Rig&) {}, false, false});
      commit(&sorted.s, true);
      const std::vector<Step> steps = stepsof(heights);
      for (int pass = 0; pass < 3; ++pass) {
        for (std::size_t i = 0; i < steps.size(); ++i) {
          const Step& st = steps[i];
          const bool accepted = (i + pass) % 2 == 0;
          const std::string row = std::string(heights ? "heights, " : "") + "weight " +
                                  std::to_string(weight) + ", " + st.name + ", pass " +
                                  std::to_string(pass) + (accepted ? ", accepted" : ", rejected");
          for (Rig* r : {&pair, &ref, &sorted}) st.propose(*r);
          const double want = evalstep(ref, st);
          EXPECT_NEAR(evalstep(sorted, st), want, 1e-12 * std::fabs(want)) << row;
          EXPECT_NEAR(evalstep(pair, st), want, 1e-12 * std::fabs(want)) << row << ": pair loop";
          EXPECT_EQ(sorted.shiftprop[2], ref.shiftprop[2]) << row << ": derived last shift";
          for (Rig* r : {&pair, &ref, &sorted}) {
            commit(&r->s, accepted);
            settle(*r, accepted);
          }
        }
      }
    }
}

// The rig's state and lpost as one vector.
std::vector<double> state(const Rig& r) {
  std::vector<double> st = r.theta;
  st.insert(st.end(), r.shift.begin(), r.shift.end() - 1);
  st.insert(st.end(), r.vbump.begin(), r.vbump.end());
  st.insert(st.end(), r.vweight.begin(), r.vweight.end());
  st.push_back(r.s.lpost);
  return st;
}

// The cached evaluation returns the doubles of likely(), so on the same
// integers the two paths take the same decisions: the states agree after
// every block.
TEST(Evaluate, CachedPathFollowsTheSameChain) {
  const std::vector<int> script = rig::randomscript(400000, 23);
  struct Block {
    const char* name;
    void (*run)(Sampler*);
  } const blocks[] = {{"shifts", shiftblock},
                      {"newest", newestblock},
                      {"joint", jointblock},
                      {"sigma", sigmablock},
                      {"bumps", bumpblock},
                      {"weights", weightblock},
                      {"curves", [](Sampler* s) { curveblock(s, true); }}};
  Rig a(3, 2, 2), b(3, 2, 2);
  a.start(false);
  b.start(true);
  Curvestep ca, cb;
  setupcurve(&a.s, &ca, nullptr);
  setupcurve(&b.s, &cb, nullptr);
  ASSERT_EQ(a.s.lpost, b.s.lpost);
  std::vector<std::vector<double>> states;
  testhost::script(script);
  int curvemoves = 0;  // joint curve steps that moved the state
  for (int n = 0; n < 300; ++n) {
    for (const Block& blk : blocks) {
      blk.run(&a.s);
      states.push_back(state(a));
      if (blk.run == blocks[6].run && states.back() != states[states.size() - 2]) ++curvemoves;
    }
  }
  EXPECT_GT(curvemoves, 30) << "fixture: the joint curve steps should be accepted";
  const std::size_t used = testhost::consumed();
  testhost::script(script);
  std::size_t e = 0;
  for (int n = 0; n < 300; ++n) {
    for (const Block& blk : blocks) {
      blk.run(&b.s);
      ASSERT_EQ(state(b), states[e++]) << "sweep " << n << ", after " << blk.name;
    }
  }
  EXPECT_EQ(testhost::consumed(), used);
}

}  // namespace
