#include "bexolt.h"
#include "model/likely.h"
#include "model/sortedsum.h"
#include "model/state.h"

#include "testhost.h"

#include <gtest/gtest.h>

#include <cmath>
#include <cstddef>
#include <cstdint>
#include <random>
#include <string>
#include <thread>
#include <vector>

namespace {

// How the curves of a case lie against each other.
enum Layout {
  kSimulated,  // one shape, random heights, shifts, noise and warps
  kIdentical,  // the same noise-free curve on the same times: every time a tie
  kApart,      // curves on staggered time ranges, each beyond the others' ends
  kKnots,      // two grids, one twice as fine: times that are another curve's knots
  kHigh,       // identical noise-free curves at a height of 1000, sigma 1e-3
};

const char* const kLayoutName[] = {"simulated", "identical", "apart", "knots", "high"};

// A state of the model with K = 1 and its data. tobs and yobs are
// curve-major; theta holds centre, ends, N-1 amplitudes and sigma.
struct State {
  int N, T, B;
  std::vector<double> tobs, yobs, theta, shift, vbump, vweight;
  double tmin, tmax;
};

State makestate(int N, int T, int B, Layout layout, unsigned seed) {
  std::mt19937 gen(seed);
  std::uniform_real_distribution<double> unif(0.0, 1.0);
  std::normal_distribution<double> norm(0.0, 1.0);
  State s;
  s.N = N;
  s.T = T;
  s.B = B;
  s.tmin = 0;
  s.tmax = 1;
  const bool plain = layout == kIdentical || layout == kHigh;
  for (int j = 0; j < N; ++j) {
    const double ht = plain ? 1 : 0.8 + 0.4 * unif(gen);
    const double from = layout == kApart ? 0.3 * j : 0;
    const double span = layout == kKnots && j % 2 == 1 ? 0.5 : 1;
    for (int i = 0; i < T; ++i) {
      const double t = from + span * i / (T - 1);
      const double a = (t - 0.55) / 0.15;
      const double noise = plain ? 0 : 0.05 * norm(gen);
      s.tobs.push_back(t);
      s.yobs.push_back((layout == kHigh ? 1000 : 0) + ht * std::exp(-a * a) + noise);
    }
  }
  s.tmax = s.tobs.back() > 1 ? s.tobs.back() : 1;
  // Centre 0.5, ends 0.2 and 0.8; amplitudes and shifts random unless the
  // curves are to keep their ties.
  // The amplitudes are centred, so that the last curve's (minus the sum of
  // the others) stays as small as theirs at every N.
  s.theta = {0.5, 0.2, 0.8};
  double sum = 0;
  for (int j = 0; j + 1 < N; ++j) {
    s.theta.push_back(layout == kSimulated ? 0.3 * (unif(gen) - 0.5) : 0);
    sum += s.theta.back();
  }
  for (int j = 0; j + 1 < N; ++j) s.theta[3 + j] -= sum / N;
  s.theta.push_back(layout == kHigh ? 1e-3 : layout == kIdentical ? 0.01 : 0.1);
  s.shift.assign(N, 0.0);
  if (layout == kSimulated || layout == kApart) {
    for (int j = 0; j + 1 < N; ++j) s.shift[j] = 0.04 * (unif(gen) - 0.5);
  }
  for (int b = 0; b < B; ++b) {
    for (const double f : {0.1, 0.5, 0.9}) s.vbump.push_back((b + f) / B);
    s.vweight.push_back(0.05 + 0.05 * b);
  }
  if (B == 0) s.vweight.push_back(0);  // never read
  return s;
}

// The log posterior of a state on the pair loop or the sorted sums, and the
// warped times it formed.
struct Evaluation {
  double lpost;
  std::vector<double> warped;
};

Evaluation evaluate(const State& st, bool sorted, bool exact) {
  const int N = st.N, T = st.T, K = 1;
  std::vector<double> table = testhost::normaltable();
  std::vector<double> tobs = st.tobs, yobs = st.yobs, theta = st.theta, shift = st.shift;
  std::vector<double> vbump = st.vbump, vweight = st.vweight;
  std::vector<double> warped(static_cast<std::size_t>(N) * T), interp(warped.size());
  std::vector<double> lwidth(K), rwidth(K), lastamp(K), curamp(K);
  std::vector<std::uint32_t> order(2 * warped.size());
  Model md = {N,       T,   K,   st.B, tobs.data(),  yobs.data(), st.tmin,
              st.tmax, 0.0, 0.0, 0.5,  table.data(), {},          kAmplitudeNone};
  md.logprior = true;  // the prior stays finite for every N
  md.exactsum = exact;
  md.sortedsum = sorted;
  Workspace ws = {warped.data(), interp.data(),  lwidth.data(),
                  rwidth.data(), lastamp.data(), curamp.data()};
  ws.order = order.data();
  const double lp =
      logposterior(md, theta.data(), vweight.data(), vbump.data(), shift.data(), ws, 1.0);
  return {lp, warped};
}

// The pair loop's total over ordered pairs of sa + sb at arbitrary warped
// times, for states that no theta gives.
double pairtotal(const std::vector<double>& warped, const State& st) {
  const int N = st.N, T = st.T;
  std::vector<double> out(T);
  std::vector<double> vbump = st.vbump;
  const double sigma = st.theta.back();
  long double total = 0;
  for (int r = 0; r < N; ++r) {
    const double* x = warped.data() + static_cast<std::size_t>(r) * T;
    const double* yr = st.yobs.data() + static_cast<std::size_t>(r) * T;
    for (int m = 0; m < N; ++m) {
      if (m == r) continue;
      const std::size_t off = static_cast<std::size_t>(m) * T;
      interprow(x, warped.data() + off, st.yobs.data() + off, T, out.data());
      double sa = 0, sb = 0;
      for (int V = 0; V < T; ++V) {
        const double v = noisevar(sigma, kernel(vbump.data(), x[V], st.B), st.vweight.data(), st.B);
        const double d = yr[V] - out[V];
        sa = sa + d * d / (2 * v);
        sb = sb + std::log(std::sqrt(6.283185307 * v));
      }
      total += static_cast<long double>(sa) + sb;
    }
  }
  return static_cast<double>(total);
}

double sortedtotal(std::vector<double> warped, const State& st) {
  std::vector<double> vbump = st.vbump;
  std::vector<std::uint32_t> order(2 * warped.size());
  return sortedpairsum(warped.data(), st.T, st.yobs.data(), st.N, st.T, st.theta.back(),
                       vbump.data(), st.B, st.vweight.data(), order.data());
}

struct Size {
  int N, T, B;
};

std::string label(const Size& z, Layout layout) {
  return std::string(kLayoutName[layout]) + " N=" + std::to_string(z.N) +
         " T=" + std::to_string(z.T) + " B=" + std::to_string(z.B);
}

// The sorted sums give the pair loop's log posterior to rounding on every
// layout: ties across curves, reference times on another curve's knots,
// curves read beyond their ends (the flat extensions), and identical curves
// far from zero, where N y^2 - 2 y S1 + S2 cancels to nothing.
TEST(Sortedsum, AgreesWithThePairLoop) {
  // 300 curves of 40 points cut the sweep into ten chunks.
  const Size sizes[] = {{2, 2, 0},   {2, 5, 2},  {3, 2, 2},  {3, 40, 0},  {10, 5, 0},
                        {10, 40, 2}, {50, 2, 0}, {50, 5, 2}, {50, 40, 2}, {300, 40, 2}};
  unsigned seed = 1;
  for (const Size& z : sizes) {
    for (const Layout layout : {kSimulated, kIdentical, kApart, kKnots, kHigh}) {
      const State st = makestate(z.N, z.T, z.B, layout, seed++);
      const Evaluation loop = evaluate(st, false, true);
      const Evaluation plain = evaluate(st, false, false);
      const Evaluation sorted = evaluate(st, true, false);
      ASSERT_TRUE(std::isfinite(loop.lpost)) << label(z, layout);
      for (const double x : loop.warped) ASSERT_TRUE(std::isfinite(x)) << label(z, layout);
      EXPECT_EQ(sorted.warped, loop.warped) << label(z, layout);
      EXPECT_NEAR(sorted.lpost, loop.lpost, 1e-12 * std::fabs(loop.lpost)) << label(z, layout);
      EXPECT_NEAR(sorted.lpost, plain.lpost, 1e-12 * std::fabs(loop.lpost)) << label(z, layout);
      // The pair sums alone, before the log terms and the prior can hide
      // an error: within a few units of rounding of their total.
      const double want = pairtotal(loop.warped, st), got = sortedtotal(loop.warped, st);
      EXPECT_NEAR(got, want, 1e-13 * std::fabs(want) + 1e-12) << label(z, layout);
    }
  }
}

// Identical curves score d = 0 in every pair, so the total is the log terms
// alone: (N-1) times the sum of log(sqrt(2 pi v)) over all points, and the
// squares cancel to within rounding of nothing even at heights of 1000 over
// a noise of 1e-3, where the terms N y^2, 2 y S1 and S2 are 1e12 times the
// unit of the result.
TEST(Sortedsum, IdenticalCurvesLeaveTheLogTermsAlone) {
  for (const int N : {2, 7, 200}) {
    const State st = makestate(N, 30, 2, kHigh, 5);
    const Evaluation e = evaluate(st, false, false);
    std::vector<double> vbump = st.vbump;
    long double logs = 0;
    for (const double X : e.warped) {
      const double v = noisevar(st.theta.back(), kernel(vbump.data(), X, 2), st.vweight.data(), 2);
      logs += std::log(std::sqrt(6.283185307 * v));
    }
    const double want = static_cast<double>((N - 1) * logs);
    EXPECT_NEAR(sortedtotal(e.warped, st), want, 1e-13 * std::fabs(want)) << "N = " << N;
  }
}

// The sorted path replaces the pair loop only for raw values: with the
// offsets of the pairs it gives the pair loop's double; the weight applies
// to its log-likelihood alike, NaN warps give NaN, and a single curve has no
// pairs.
TEST(Sortedsum, OffsetsAndEdgesKeepThePairLoop) {
  const State st = makestate(5, 8, 1, kSimulated, 3);
  std::vector<double> table = testhost::normaltable();
  const int N = st.N, T = st.T;
  std::vector<double> tobs = st.tobs, yobs = st.yobs, vbump = st.vbump, vweight = st.vweight;
  std::vector<double> warped(N * T), interp(N * T), l(1), r(1), la(1), ca(1);
  std::vector<std::uint32_t> order(2 * N * T);
  auto run = [&](bool sorted, int amplitude, std::vector<double> theta, std::vector<double> shift) {
    Model md = {N,       T,   1,   st.B, tobs.data(),  yobs.data(), st.tmin,
                st.tmax, 0.0, 0.0, 0.5,  table.data(), {},          amplitude};
    md.sortedsum = sorted;
    Workspace ws = {warped.data(), interp.data(), l.data(), r.data(), la.data(), ca.data()};
    ws.order = order.data();
    return logposterior(md, theta.data(), vweight.data(), vbump.data(), shift.data(), ws, 0.7);
  };
  const double off = run(false, kAmplitudeOffset, st.theta, st.shift);
  EXPECT_EQ(run(true, kAmplitudeOffset, st.theta, st.shift), off);
  const double weighted = run(true, kAmplitudeNone, st.theta, st.shift);
  EXPECT_NEAR(weighted, run(false, kAmplitudeNone, st.theta, st.shift),
              1e-12 * std::fabs(weighted));
  std::vector<double> nan = st.theta;
  nan[3] = NAN;
  EXPECT_TRUE(std::isnan(run(true, kAmplitudeNone, nan, st.shift)));

  const State one = makestate(1, 6, 0, kSimulated, 4);
  const Evaluation a = evaluate(one, true, false), b = evaluate(one, false, false);
  EXPECT_EQ(a.lpost, b.lpost);
}

// A tree over a state, with the state's rows beside it.
struct Tree {
  State st;
  std::vector<double> warped;
  std::vector<char> mem;
  Sortedtree* t;
  int M;

  Tree(const State& s, int moves) : st(s), M(moves) {
    warped = evaluate(st, false, false).warped;
    mem.resize(sortedtreebytes(st.N, st.T, st.B, M) + 16);
    void* at = mem.data() + (16 - reinterpret_cast<std::uintptr_t>(mem.data()) % 16) % 16;
    t = sortedtreeinit(at, st.yobs.data(), st.N, st.T, st.B, M);
    sortedtreeload(t, warped.data(), st.T, st.theta.back(), st.vbump.data(), st.vweight.data());
  }
};

// New times for curve j: its row moved by a shift, by a smooth monotone
// warp, onto another curve's times (ties with all of that curve's points), or
// past the ends of the others.
std::vector<double> proposal(const Tree& tr, int j, std::mt19937& gen) {
  const int T = tr.st.T;
  std::uniform_real_distribution<double> unif(0.0, 1.0);
  const double* row = tr.warped.data() + static_cast<std::size_t>(j) * T;
  std::vector<double> g(row, row + T);
  const double u = unif(gen);
  if (u < 0.1) {
    const int other = static_cast<int>(unif(gen) * tr.st.N) % tr.st.N;
    const double* o = tr.warped.data() + static_cast<std::size_t>(other) * T;
    g.assign(o, o + T);
  } else if (u < 0.2) {
    for (double& x : g) x += (unif(gen) < 0.5 ? -1 : 1) * 0.6;
  } else {
    const double shift = 0.05 * (unif(gen) - 0.5), bend = 0.1 * (unif(gen) - 0.5);
    for (double& x : g) x = x + shift + bend * std::sin(3.141592653589793 * x) / 4;
  }
  for (int s = 1; s < T; ++s) {
    if (!(g[s] > g[s - 1])) g[s] = g[s - 1] + 1e-3;  // keep the row increasing
  }
  return g;
}

// Random sequences of steps, accepted or rejected at random, against a
// fresh sorted evaluation and the pair loop of each proposal, and the tree's
// total after every commit against a fresh evaluation of the state it holds.
TEST(Sortedtree, StepsFollowFreshEvaluations) {
  struct Case {
    Size size;
    Layout layout;
    int moves;  // curves per step
  } const cases[] = {{{2, 2, 0}, kSimulated, 2},  {{2, 5, 1}, kIdentical, 2},
                     {{3, 5, 2}, kSimulated, 2},  {{3, 40, 0}, kKnots, 3},
                     {{10, 5, 2}, kApart, 2},     {{10, 40, 0}, kIdentical, 2},
                     {{50, 5, 2}, kSimulated, 3}, {{50, 40, 2}, kHigh, 2}};
  unsigned seed = 20;
  for (const Case& c : cases) {
    const std::string name = label(c.size, c.layout) + " moves=" + std::to_string(c.moves);
    Tree tr(makestate(c.size.N, c.size.T, c.size.B, c.layout, seed), c.moves);
    std::mt19937 gen(seed++);
    std::uniform_real_distribution<double> unif(0.0, 1.0);
    const int N = c.size.N, T = c.size.T;
    const double start = pairtotal(tr.warped, tr.st);
    EXPECT_NEAR(sortedtreetotal(tr.t), start, 1e-13 * std::fabs(start)) << name;
    for (int k = 0; k < 60; ++k) {
      // The sampler's move set: some curve i and the last one, and for three
      // moves one more.
      int curves[3] = {static_cast<int>(unif(gen) * (N - 1)) % (N - 1), N - 1, 0};
      if (c.moves == 3) {
        curves[2] = curves[0];
        while (curves[2] == curves[0] || curves[2] == N - 1) curves[2] = (curves[2] + 1) % N;
      }
      std::vector<std::vector<double>> rows;
      std::vector<const double*> at;
      for (int q = 0; q < c.moves; ++q) rows.push_back(proposal(tr, curves[q], gen));
      for (const auto& r : rows) at.push_back(r.data());
      std::vector<double> next = tr.warped;
      for (int q = 0; q < c.moves; ++q) {
        for (int s = 0; s < T; ++s) next[static_cast<std::size_t>(curves[q]) * T + s] = rows[q][s];
      }
      const double got = sortedtreestep(tr.t, curves, c.moves, at.data());
      const double want = pairtotal(next, tr.st);
      ASSERT_NEAR(got, want, 1e-12 * std::fabs(want)) << name << " step " << k;
      EXPECT_NEAR(got, sortedtotal(next, tr.st), 1e-12 * std::fabs(want)) << name << " step " << k;
      const bool accept = unif(gen) < 0.5;
      const double before = sortedtreetotal(tr.t);
      sortedtreecommit(tr.t, accept);
      if (accept) {
        tr.warped = next;
        EXPECT_EQ(sortedtreetotal(tr.t), got) << name << " step " << k;
      } else {
        EXPECT_EQ(sortedtreetotal(tr.t), before) << name << " step " << k;
      }
      // A second commit of the same step does nothing.
      sortedtreecommit(tr.t, !accept);
      EXPECT_EQ(sortedtreetotal(tr.t), accept ? got : before) << name << " step " << k;
    }
    const double fresh = sortedtotal(tr.warped, tr.st);
    EXPECT_NEAR(sortedtreetotal(tr.t), fresh, 1e-12 * std::fabs(fresh)) << name;
  }
}

// After a run of steps the tree holds what a tree loaded afresh at the same
// state holds: the next step gives the same value from both, to rounding
// (the running totals differ only by the rounding of earlier steps' terms).
TEST(Sortedtree, HistoryLeavesNoTrace) {
  Tree tr(makestate(12, 20, 2, kSimulated, 31), 2);
  std::mt19937 gen(31);
  std::uniform_real_distribution<double> unif(0.0, 1.0);
  const int N = 12, T = 20;
  for (int k = 0; k < 40; ++k) {
    const int curves[2] = {k % (N - 1), N - 1};
    const std::vector<double> a = proposal(tr, curves[0], gen), b = proposal(tr, curves[1], gen);
    const double* rows[2] = {a.data(), b.data()};
    sortedtreestep(tr.t, curves, 2, rows);
    sortedtreecommit(tr.t, true);
    for (int s = 0; s < T; ++s) {
      tr.warped[curves[0] * T + s] = a[s];
      tr.warped[curves[1] * T + s] = b[s];
    }
  }
  Tree fresh(tr.st, 2);
  fresh.warped = tr.warped;
  sortedtreeload(fresh.t, fresh.warped.data(), tr.st.T, tr.st.theta.back(), tr.st.vbump.data(),
                 tr.st.vweight.data());
  const int curves[2] = {3, N - 1};
  const std::vector<double> a = proposal(tr, 3, gen), b = proposal(tr, N - 1, gen);
  const double* rows[2] = {a.data(), b.data()};
  const double x = sortedtreestep(tr.t, curves, 2, rows);
  const double y = sortedtreestep(fresh.t, curves, 2, rows);
  EXPECT_NEAR(x, y, 1e-14 * std::fabs(y));
}

// Rows with guard slots (the sampler's layout, stride T+2) give the same sum
// and load the same tree as curve-major rows: the same total and the same
// next step, to the bit.
TEST(Sortedtree, LoadsRowsWithGuards) {
  Tree tr(makestate(6, 9, 1, kApart, 41), 2);
  Tree guarded(tr.st, 2);
  const int N = 6, T = 9;
  std::vector<double> rows(static_cast<std::size_t>(N) * (T + 2), NAN);
  for (int j = 0; j < N; ++j) {
    for (int s = 0; s < T; ++s) rows[j * (T + 2) + 1 + s] = tr.warped[j * T + s];
  }
  std::vector<std::uint32_t> order(2 * N * T);
  const double a = sortedtreetotal(tr.t);
  EXPECT_EQ(sortedpairsum(rows.data() + 1, T + 2, tr.st.yobs.data(), N, T, tr.st.theta.back(),
                          tr.st.vbump.data(), tr.st.B, tr.st.vweight.data(), order.data()),
            a);
  const double b = sortedtreeload(guarded.t, rows.data() + 1, T + 2, tr.st.theta.back(),
                                  tr.st.vbump.data(), tr.st.vweight.data());
  EXPECT_EQ(a, b);
  std::mt19937 gen(41);
  const int curves[2] = {2, N - 1};
  const std::vector<double> x = proposal(tr, 2, gen), y = proposal(tr, N - 1, gen);
  const double* next[2] = {x.data(), y.data()};
  EXPECT_EQ(sortedtreestep(tr.t, curves, 2, next), sortedtreestep(guarded.t, curves, 2, next));
}

// Runners of a tree's tasks: in reverse order on the calling thread, and
// spread over three threads that take every third task.
void backwards(void* /*ctx*/, int n, Sortedtask task, void* data) {
  for (int i = n - 1; i >= 0; --i) task(data, i);
}

void threefold(void* /*ctx*/, int n, Sortedtask task, void* data) {
  std::vector<std::thread> threads;
  for (int k = 0; k < 3; ++k) {
    threads.emplace_back([=] {
      for (int i = k; i < n; i += 3) task(data, i);
    });
  }
  for (std::thread& t : threads) t.join();
}

// Steps of every curve, accepted or not, with steps of two curves between
// them, on trees large enough to split their work (300 curves of 40 points,
// ten chunks of the sweep): every runner gives the same doubles as the
// calling thread alone, each such step gives sortedpairsum()'s double and
// the pair loop's value to rounding, and a tree rebuilt by an accepted step
// holds what a tree loaded afresh at its state holds.
TEST(Sortedtree, StepsOfEveryCurveDoNotDependOnTheRunner) {
  const int N = 300, T = 40;
  const State st = makestate(N, T, 2, kSimulated, 51);
  Tree plain(st, 2), back(st, 2), three(st, 2);
  sortedtreethreads(back.t, backwards, nullptr);
  sortedtreethreads(three.t, threefold, nullptr);
  std::mt19937 gen(51);
  std::uniform_real_distribution<double> unif(0.0, 1.0);
  std::vector<double> state = plain.warped;
  for (int k = 0; k < 6; ++k) {
    const std::string name = "step " + std::to_string(k);
    // Every curve moved by a smooth monotone warp of its own.
    std::vector<double> next = state;
    for (int j = 0; j < N; ++j) {
      const double shift = 0.02 * (unif(gen) - 0.5), bend = 0.05 * (unif(gen) - 0.5);
      for (int s = 0; s < T; ++s) {
        double& x = next[static_cast<std::size_t>(j) * T + s];
        x = x + shift + bend * std::sin(3.141592653589793 * x) / 4;
      }
    }
    const double sigma = st.theta.back() * (k % 3 == 2 ? 1.5 : 1.0);
    const double a =
        sortedtreeall(plain.t, next.data(), T, sigma, st.vbump.data(), st.vweight.data());
    EXPECT_EQ(sortedtreeall(back.t, next.data(), T, sigma, st.vbump.data(), st.vweight.data()), a)
        << name;
    EXPECT_EQ(sortedtreeall(three.t, next.data(), T, sigma, st.vbump.data(), st.vweight.data()), a)
        << name;
    State noise = st;
    noise.theta.back() = sigma;
    EXPECT_EQ(sortedtotal(next, noise), a) << name;
    const double want = pairtotal(next, noise);
    EXPECT_NEAR(a, want, 1e-12 * std::fabs(want)) << name;
    const bool accept = k % 2 == 0;
    for (Tree* tr : {&plain, &back, &three}) sortedtreecommit(tr->t, accept);
    if (accept) {
      state = next;
      Tree fresh(st, 2);
      sortedtreeload(fresh.t, state.data(), T, sigma, st.vbump.data(), st.vweight.data());
      EXPECT_EQ(sortedtreetotal(plain.t), a) << name;
      EXPECT_EQ(sortedtreetotal(three.t), a) << name;
      plain.warped = state;
      const int curves[2] = {k, N - 1};
      const std::vector<double> x = proposal(plain, k, gen), y = proposal(plain, N - 1, gen);
      const double* rows[2] = {x.data(), y.data()};
      const double step = sortedtreestep(fresh.t, curves, 2, rows);
      EXPECT_EQ(sortedtreestep(plain.t, curves, 2, rows), step) << name;
      EXPECT_EQ(sortedtreestep(back.t, curves, 2, rows), step) << name;
      EXPECT_EQ(sortedtreestep(three.t, curves, 2, rows), step) << name;
      for (Tree* tr : {&plain, &back, &three}) sortedtreecommit(tr->t, false);
    }
  }
}

// Steps of two and of three curves, accepted at random, on trees large
// enough to split their descents, terms and commits (300 curves of 40
// points): every runner gives the calling thread's doubles at every step and
// after every commit, and each step the pair loop's value to rounding.
TEST(Sortedtree, StepsOfAFewCurvesDoNotDependOnTheRunner) {
  const int N = 300, T = 40;
  for (const int moves : {2, 3}) {
    const std::string name = "moves=" + std::to_string(moves);
    const State st = makestate(N, T, 2, kSimulated, 60 + moves);
    Tree plain(st, moves), back(st, moves), three(st, moves);
    sortedtreethreads(back.t, backwards, nullptr);
    sortedtreethreads(three.t, threefold, nullptr);
    std::mt19937 gen(60 + moves);
    std::uniform_real_distribution<double> unif(0.0, 1.0);
    for (int k = 0; k < 30; ++k) {
      const int i = static_cast<int>(unif(gen) * (N - 1)) % (N - 1);
      const int curves[3] = {i, N - 1, (i + 1) % (N - 1)};
      std::vector<std::vector<double>> rows;
      std::vector<const double*> at;
      for (int q = 0; q < moves; ++q) rows.push_back(proposal(plain, curves[q], gen));
      for (const auto& r : rows) at.push_back(r.data());
      std::vector<double> next = plain.warped;
      for (int q = 0; q < moves; ++q) {
        for (int s = 0; s < T; ++s) next[static_cast<std::size_t>(curves[q]) * T + s] = rows[q][s];
      }
      const double a = sortedtreestep(plain.t, curves, moves, at.data());
      EXPECT_EQ(sortedtreestep(back.t, curves, moves, at.data()), a) << name << " step " << k;
      EXPECT_EQ(sortedtreestep(three.t, curves, moves, at.data()), a) << name << " step " << k;
      const double want = pairtotal(next, st);
      ASSERT_NEAR(a, want, 1e-12 * std::fabs(want)) << name << " step " << k;
      const bool accept = unif(gen) < 0.6;
      for (Tree* tr : {&plain, &back, &three}) sortedtreecommit(tr->t, accept);
      if (accept) plain.warped = next;
      EXPECT_EQ(sortedtreetotal(back.t), sortedtreetotal(plain.t)) << name << " step " << k;
      EXPECT_EQ(sortedtreetotal(three.t), sortedtreetotal(plain.t)) << name << " step " << k;
    }
    // The trees' sums after the run: a step of every curve reads them all.
    const double fresh = sortedtotal(plain.warped, st);
    EXPECT_NEAR(sortedtreetotal(three.t), fresh, 1e-12 * std::fabs(fresh)) << name;
  }
}

}  // namespace
