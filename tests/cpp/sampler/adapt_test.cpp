// Adaptation of the proposal scales to the counts of a 30-iteration window:
// widen above 15*nsweep, narrow at 12*nsweep or below, clamp, clear.
#include "sampler/sampler.h"

#include "rig.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <string>
#include <vector>

namespace {

using rig::Rig;

// A count and the scales it governs, with the bounds of the rule. The rig
// has trange = 2, yrange = 2 and T = 5.
struct Knob {
  std::string name;
  std::uint32_t* count;
  std::vector<double*> scales;
  double upper, lower;
};

std::vector<Knob> knobs(Rig& r) {
  const int K = r.K, N = r.N;
  double* sc = r.thetascale.data();
  const double tup = 0.5 * 2, tlo = 2.0 / (4 * 5), yup = 2.0 / 10, ylo = 2.0 / 1000;
  std::vector<Knob> ks = {
      {"newest centre", &r.acc[0], {&sc[K - 1]}, tup, tlo},
      {"newest left end", &r.acc[1], {&sc[2 * K - 1]}, tup, tlo},
      {"newest right end", &r.acc[2], {&sc[3 * K - 1]}, tup, tlo},
  };
  for (int i = 0; i < N - 1; ++i) {
    ks.push_back({"newest amplitude " + std::to_string(i),
                  &r.acc[3 + i],
                  {&sc[amp_at(K, N, K - 1, i)]},
                  1.0,
                  0.0001});
  }
  for (int b = 0; b < r.B; ++b) {
    double* v = &r.vbumpscale[3 * b];
    ks.push_back({"bump " + std::to_string(b), &r.accvbump[b], {v, v + 1, v + 2}, tup, tlo});
    ks.push_back({"weight " + std::to_string(b), &r.accvweight[b], {&r.vweightscale[b]}, yup, ylo});
  }
  ks.push_back({"noise sd", &r.acc[N + 2], {&sc[sigma_at(K, N)]}, yup, ylo});
  return ks;
}

// Every scale in the middle of its range, so that neither 1.25 s nor 0.75 s
// reaches a bound.
void midscales(Rig& r) {
  for (Knob& k : knobs(r)) {
    for (double* s : k.scales) *s = 0.25 * (k.upper + k.lower) + 0.01 * k.lower;
  }
}

enum Action { kNarrow, kKeep, kWiden };

double apply(Action a, double s) {
  return a == kWiden ? s + 0.25 * s : a == kNarrow ? s - 0.25 * s : s;
}

// Counts around both thresholds for nsweep = 1 and 2, rotated over the
// scales so that neighbours get different counts: each scale follows its
// own count, counts are cleared, and the shift scale stays trange/100.
TEST(Adapt, ThresholdsAreFifteenAndTwelveTimesNsweep) {
  for (std::uint32_t ns : {1u, 2u}) {
    struct Level {
      std::uint32_t count;
      Action want;
    } const levels[] = {
        {0, kNarrow},     {12 * ns - 1, kNarrow}, {12 * ns, kNarrow}, {12 * ns + 1, kKeep},
        {15 * ns, kKeep}, {15 * ns + 1, kWiden},  {30 * ns, kWiden},
    };
    const int L = sizeof levels / sizeof levels[0];
    for (int rot = 0; rot < L; ++rot) {
      Rig r(3, 1, 2);
      r.nsweep = ns;
      midscales(r);
      r.start();
      std::vector<Knob> ks = knobs(r);
      std::vector<std::vector<double>> before;
      for (std::size_t i = 0; i < ks.size(); ++i) {
        *ks[i].count = levels[(i + rot) % L].count;
        before.emplace_back();
        for (double* s : ks[i].scales) before.back().push_back(*s);
      }
      adapt(&r.s);
      for (std::size_t i = 0; i < ks.size(); ++i) {
        const Level& lv = levels[(i + rot) % L];
        const std::string row =
            ks[i].name + ", nsweep " + std::to_string(ns) + ", count " + std::to_string(lv.count);
        for (std::size_t e = 0; e < ks[i].scales.size(); ++e) {
          EXPECT_DOUBLE_EQ(*ks[i].scales[e], apply(lv.want, before[i][e]))
              << row << ", scale " << e;
        }
        EXPECT_EQ(*ks[i].count, 0u) << row << ": count not cleared";
      }
      EXPECT_EQ(r.s.shiftscale, 2.0 / 100);
    }
  }
}

// Widening stops at the upper bound and narrowing at the lower one, from
// just inside the bound and from the bound itself; the amplitude's starting
// scale 0.1 widens to 0.125.
TEST(Adapt, NewScalesAreClampedToTheirBounds) {
  struct Case {
    const char* name;
    double (*start)(const Knob&);
    Action action;
    double (*want)(const Knob&);
  } const cases[] = {
      {"widen from 0.9 upper", [](const Knob& k) { return 0.9 * k.upper; }, kWiden,
       [](const Knob& k) { return k.upper; }},
      {"widen at upper", [](const Knob& k) { return k.upper; }, kWiden,
       [](const Knob& k) { return k.upper; }},
      {"narrow from 1.1 lower", [](const Knob& k) { return 1.1 * k.lower; }, kNarrow,
       [](const Knob& k) { return k.lower; }},
      {"narrow at lower", [](const Knob& k) { return k.lower; }, kNarrow,
       [](const Knob& k) { return k.lower; }},
      {"widen from 0.7 upper, inside", [](const Knob& k) { return 0.7 * k.upper; }, kWiden,
       [](const Knob& k) { return 0.7 * k.upper + 0.25 * (0.7 * k.upper); }},
  };
  for (const Case& c : cases) {
    Rig r(3, 1, 1);
    r.start();
    std::vector<Knob> ks = knobs(r);
    for (Knob& k : ks) {
      for (double* s : k.scales) *s = c.start(k);
      *k.count = c.action == kWiden ? 16 : 0;
    }
    adapt(&r.s);
    for (const Knob& k : ks) {
      for (double* s : k.scales) EXPECT_DOUBLE_EQ(*s, c.want(k)) << c.name << ", " << k.name;
    }
  }
  Rig r(3, 1, 0);
  r.start();
  r.acc[3] = 16;
  adapt(&r.s);
  EXPECT_DOUBLE_EQ(r.thetascale[amp_at(1, 3, 0, 0)], 0.125);
}

// K = 3, nsweep = 2: the two older components share accjoint over
// 2 * 60 proposals and narrow together when it is at most 48, down to
// trange/(4T) for centres and ends and 0.0001 for amplitudes, and are never
// widened. The newest component's scales follow their own counts only.
TEST(Adapt, OlderComponentsNarrowTogetherOnThePooledCount) {
  struct Case {
    std::uint32_t accjoint;
    bool narrow;
  } const cases[] = {{0, true}, {47, true}, {48, true}, {49, false}, {120, false}, {1000, false}};
  for (const Case& c : cases) {
    const std::string row = "accjoint " + std::to_string(c.accjoint);
    Rig r(3, 3, 0);
    r.nsweep = 2;
    r.thetascale[left_at(3, 1)] = 0.11;          // narrows onto trange/(4T) = 0.1
    r.thetascale[amp_at(3, 3, 1, 1)] = 0.00012;  // narrows onto 0.0001
    r.start();
    for (int e = 0; e < r.N + 3; ++e) r.acc[e] = 26;  // inside (24, 30]: newest unchanged
    r.s.accjoint = c.accjoint;
    const std::vector<double> before = r.thetascale;
    adapt(&r.s);
    const std::vector<int> newest = {2, 5, 8, amp_at(3, 3, 2, 0), amp_at(3, 3, 2, 1), 15};
    for (int k = 0; k < 2; ++k) {
      for (int e : {centre_at(3, k), left_at(3, k), right_at(3, k)}) {
        const double want = c.narrow ? std::max(before[e] - 0.25 * before[e], 0.1) : before[e];
        EXPECT_DOUBLE_EQ(r.thetascale[e], want) << row << ", older slot " << e;
      }
      for (int i = 0; i < 2; ++i) {
        const int e = amp_at(3, 3, k, i);
        const double want = c.narrow ? std::max(before[e] - 0.25 * before[e], 0.0001) : before[e];
        EXPECT_DOUBLE_EQ(r.thetascale[e], want) << row << ", older amplitude slot " << e;
      }
    }
    for (int e : newest) EXPECT_EQ(r.thetascale[e], before[e]) << row << ", newest slot " << e;
    EXPECT_EQ(r.s.accjoint, 0u) << row;
  }
}

}  // namespace
