// Milliseconds per full evaluation of the log posterior and per one-curve
// step, the sorted pair sums (model/sortedsum.h) against the pair loop, for
// N = 10 .. 3000 curves of T = 50 and 200 points. The pair loop's full
// evaluation is likely()'s; its one-curve step is the sampler's cached one
// (sampler/fastpath.cpp), which scores the 4(N-1)T points of the pairs that
// hold the two moved curves. The pair loop runs only where an evaluation
// takes under about 2 s. bench/sortedsum.R runs this and writes
// bench/results/sortedsum.md.
//
// The sorted path's steps and steps of every curve run on one thread and on
// a pool of four.
//
//   sortedbench --accuracy   prints the log posterior of both paths on
//                            simulated and near-identical curves instead.
//   sortedbench --sizes=100,300,1000 --lengths=100
//                            the grid of N and T in place of the default.
//   sortedbench --sweeps=100,200,400,800
//                            adds sweeps of the sampler on the sorted path
//                            (T = 100, one and four threads).
//   sortedbench --chain=N    prints the state after four sweeps, in hex.

#include <benchmark/benchmark.h>

#include "benchhost.h"
#include "bexolt.h"
#include "host/setup.h"
#include "model/likely.h"
#include "model/sortedsum.h"
#include "model/state.h"
#include "sampler/evaluate.h"
#include "sampler/pool.h"
#include "sampler/sampler.h"

#include <cmath>
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <random>
#include <string>
#include <vector>

namespace {

// Curves of one two-peak shape under random heights, shifts and noise
// (noise 0: identical but for the shifts), with K = 1 and B = 2 bumps, and a
// state with random shifts and amplitudes.
struct Problem {
  int N, T, K = 1, B = 2;
  std::vector<double> tobs, yobs, vbump, vweight, priortab, pnormtab, theta, shift;
  double tmin = 0, tmax = 1;
  int identical = -1;  // sortedsweep()'s check of the threads, once it has run
};

Problem makeproblem(int N, int T, double noise, double spread, unsigned seed) {
  std::mt19937 gen(seed);
  std::uniform_real_distribution<double> unif(0.0, 1.0);
  std::normal_distribution<double> norm(0.0, 1.0);
  Problem p;
  p.N = N;
  p.T = T;
  for (int j = 0; j < N; ++j) {
    const double sh = spread * (unif(gen) - 0.5), ht = 1 + spread * (unif(gen) - 0.5);
    for (int i = 0; i < T; ++i) {
      const double t = static_cast<double>(i) / (T - 1), u = t - sh;
      const double a = (u - 0.55) / 0.12, b = (u - 0.25) / 0.06;
      p.tobs.push_back(t);
      p.yobs.push_back(ht * (std::exp(-a * a) + 0.5 * std::exp(-b * b)) + noise * norm(gen));
    }
  }
  p.vbump = {0.1, 0.25, 0.4, 0.6, 0.75, 0.9};
  p.vweight = {0.02, 0.03};
  p.priortab.assign(29 * static_cast<std::size_t>(N + 2), 0.0);
  p.pnormtab.resize(601);
  for (int i = 0; i <= 600; ++i) {
    p.pnormtab[i] = 0.5 * std::erfc(-(i - 301) / 100.0 / std::sqrt(2.0));
  }
  // Amplitudes that sum to zero with the last curve's within +-0.2.
  std::vector<double> amp(N);
  double mean = 0, big = 0;
  for (double& a : amp) mean += (a = unif(gen) - 0.5) / N;
  for (double& a : amp) big = std::fmax(big, std::fabs(a -= mean));
  p.theta = {0.5, 0.2, 0.8};
  for (int j = 0; j + 1 < N; ++j) p.theta.push_back(big > 0 ? 0.2 * spread * amp[j] / big : 0);
  p.theta.push_back(noise >= 0.01 ? noise : 0.01);
  p.shift.assign(N, 0.0);
  for (int j = 0; j + 1 < N; ++j) p.shift[j] = 0.1 * spread * (unif(gen) - 0.5);
  return p;
}

// One evaluation's arrays.
struct Eval {
  std::vector<double> warped, interp, lwidth, rwidth, lastamp, curamp, theta, shift;
  std::vector<std::uint32_t> order;
  Model md;
  Workspace ws;
};

void prepare(Problem& p, bool sorted, bool exact, Eval* e) {
  const std::size_t NT = static_cast<std::size_t>(p.N) * p.T;
  e->warped.assign(NT, 0.0);
  e->interp.assign(NT, 0.0);
  e->lwidth.assign(1, 0.0);
  e->rwidth.assign(1, 0.0);
  e->lastamp.assign(1, 0.0);
  e->curamp.assign(1, 0.0);
  e->order.assign(2 * NT, 0);
  e->theta = p.theta;
  e->shift = p.shift;
  e->md = {p.N,
           p.T,
           p.K,
           p.B,
           p.tobs.data(),
           p.yobs.data(),
           p.tmin,
           p.tmax,
           0.0,
           0.0,
           0.5,
           p.pnormtab.data(),
           prior_tables(p.priortab.data(), p.K, p.N)};
  e->md.logprior = true;
  e->md.exactsum = exact;
  e->md.sortedsum = sorted;
  e->ws = {e->warped.data(), e->interp.data(),  e->lwidth.data(),
           e->rwidth.data(), e->lastamp.data(), e->curamp.data()};
  e->ws.order = e->order.data();
}

double lpost(Problem& p, Eval* e, double weight = 1.0) {
  return logposterior(e->md, e->theta.data(), p.vweight.data(), p.vbump.data(), e->shift.data(),
                      e->ws, weight);
}

void fullevaluation(benchmark::State& state, Problem* p, bool sorted) {
  Eval e;
  prepare(*p, sorted, false, &e);
  for (auto _ : state) benchmark::DoNotOptimize(lpost(*p, &e));
  state.counters["pointpairs"] = static_cast<double>(p->N) * (p->N - 1) * p->T;
  state.counters["tree_bytes"] = 0;  // every run has the same counters, for the CSV
}

// A tree over p's curves in *mem (sized and aligned to 16 bytes here).
Sortedtree* newtree(const Problem& p, std::vector<char>* mem) {
  mem->assign(sortedtreebytes(p.N, p.T, p.B, 2) + 16, 0);
  void* at = mem->data() + (16 - reinterpret_cast<std::uintptr_t>(mem->data()) % 16) % 16;
  return sortedtreeinit(at, p.yobs.data(), p.N, p.T, p.B, 2);
}

// The tree's runner on a pool of worker threads.
void poolfor(void* ctx, int n, Sortedtask task, void* data) {
  struct Call {
    Sortedtask task;
    void* data;
  } call = {task, data};
  static_cast<Pool*>(ctx)->run(
      n, [](void* d, int i, int) { static_cast<Call*>(d)->task(static_cast<Call*>(d)->data, i); },
      &call);
}

// The tree's one-curve step on `threads` threads: curve i and the last
// curve move by +-delta, then the step is rejected (or, with `accept`,
// accepted and the next step moves them back).
void treestep(benchmark::State& state, Problem* p, bool accept, int threads) {
  Eval e;
  prepare(*p, true, false, &e);
  lpost(*p, &e);  // the warped times
  const int N = p->N, T = p->T;
  std::vector<char> mem;
  Sortedtree* t = newtree(*p, &mem);
  Pool pool(threads);
  if (threads > 1) sortedtreethreads(t, poolfor, &pool);
  sortedtreeload(t, e.warped.data(), T, p->theta.back(), p->vbump.data(), p->vweight.data());
  std::vector<double> a(T), b(T);
  const double delta = 1e-3;
  int i = 0, sign = 1;
  for (auto _ : state) {
    const int curves[2] = {i, N - 1};
    for (int s = 0; s < T; ++s) {
      a[s] = e.warped[static_cast<std::size_t>(i) * T + s] + sign * delta;
      b[s] = e.warped[static_cast<std::size_t>(N - 1) * T + s] - sign * delta;
    }
    const double* rows[2] = {a.data(), b.data()};
    benchmark::DoNotOptimize(sortedtreestep(t, curves, 2, rows));
    sortedtreecommit(t, accept);
    if (accept) {
      for (int s = 0; s < T; ++s) {
        e.warped[static_cast<std::size_t>(i) * T + s] = a[s];
        e.warped[static_cast<std::size_t>(N - 1) * T + s] = b[s];
      }
      sign = -sign;
    }
    i = i + 1 < N - 1 ? i + 1 : 0;
  }
  state.counters["pointpairs"] = 4.0 * (N - 1) * T;
  state.counters["tree_bytes"] = static_cast<double>(sortedtreebytes(N, T, p->B, 2));
}

// The tree's step of every curve (the walk's and the components' proposals,
// as the sampler makes them), on `threads` threads: every curve moves by
// +-delta, then the step is rejected (or, with `accept`, accepted, which
// rebuilds the tree from the step's sweep).
void treeall(benchmark::State& state, Problem* p, bool accept, int threads) {
  Eval e;
  prepare(*p, true, false, &e);
  lpost(*p, &e);  // the warped times
  const int N = p->N, T = p->T;
  std::vector<char> mem;
  Sortedtree* t = newtree(*p, &mem);
  Pool pool(threads);
  if (threads > 1) sortedtreethreads(t, poolfor, &pool);
  sortedtreeload(t, e.warped.data(), T, p->theta.back(), p->vbump.data(), p->vweight.data());
  std::vector<double> moved(e.warped.size());
  int sign = 1;
  for (auto _ : state) {
    for (std::size_t k = 0; k < moved.size(); ++k) moved[k] = e.warped[k] + sign * 1e-3;
    benchmark::DoNotOptimize(
        sortedtreeall(t, moved.data(), T, p->theta.back(), p->vbump.data(), p->vweight.data()));
    sortedtreecommit(t, accept);
    sign = -sign;
  }
  state.counters["pointpairs"] = static_cast<double>(N) * (N - 1) * T;
  state.counters["tree_bytes"] = static_cast<double>(sortedtreebytes(N, T, p->B, 2));
}

// A sampler on the cached path over p's curves after its starting
// evaluation, with its pool (null: one thread): with `sorted`, on the sorted
// sums with the front end's likelihood weight N/2 and log-space prior;
// otherwise the pair loop's model as it stands. Its memory comes from the
// arena: benchhost::release() frees it.
Sampler benchsampler(Problem* p, Pool* pool, bool sorted) {
  Run run;
  const int N = p->N;
  std::vector<double> thetachain(1, 0.0), shiftchain(N > 1 ? N - 1 : 1, 0.0), vweightchain(2, 0.0),
      tunedscale((N + 2) + 1, 0.0);
  setuprun(&run, p->tobs.data(), p->yobs.data(), N, p->T, 1, p->B,
           {thetachain.data(), shiftchain.data(), vweightchain.data(), tunedscale.data()});
  Model model = {N,
                 p->T,
                 1,
                 p->B,
                 p->tobs.data(),
                 p->yobs.data(),
                 run.tmin,
                 run.tmax,
                 run.ymin,
                 run.ymax,
                 0.5,
                 p->pnormtab.data(),
                 prior_tables(p->priortab.data(), 1, N)};
  model.logprior = sorted;
  model.sortedsum = sorted;
  for (std::size_t e = 0; e < p->theta.size(); ++e) run.theta[e] = p->theta[e];
  for (int j = 0; j + 1 < N; ++j) run.shift[j] = p->shift[j];
  const Start start = {run.theta,        run.thetascale,  run.shift,     p->vweight.data(),
                       run.vweightscale, p->vbump.data(), run.vbumpscale};
  const Workspace ws = {run.warped, run.interp, run.lwidth, run.rwidth, run.lastamp, run.curamp};
  Options opt;
  opt.path = kPathCached;
  if (sorted) opt.weight = N / 2.0;
  opt.pool = pool;
  Sampler s;
  setupsampler(&s, model, start, ws, run.ampsum, 1, opt);
  s.lpost = evaluate(&s, s.theta, s.vweight, s.vbump, Change::kAll, -1);
  commit(&s, true);
  return s;
}

// The sampler's cached one-curve step, rejected.
void cachedstep(benchmark::State& state, Problem* p) {
  const int N = p->N;
  Sampler s = benchsampler(p, nullptr, false);
  int i = 0, sign = 1;
  for (auto _ : state) {
    const double old = s.shiftprop[i];
    s.shiftprop[i] = old + sign * 1e-3;
    benchmark::DoNotOptimize(evaluate(&s, s.thetaprop, s.vweight, s.vbump, Change::kCurve, i));
    commit(&s, false);
    s.shiftprop[i] = old;
    i = i + 1 < N - 1 ? i + 1 : 0;
    sign = -sign;
  }
  state.counters["pointpairs"] = 4.0 * (N - 1) * p->T;
  state.counters["tree_bytes"] = 0;
  benchhost::release();
}

// The state after `sweeps` sweeps from seed 5 on `threads` threads: the log
// posterior and the parameters.
std::vector<double> sweptstate(Problem* p, int threads, int sweeps) {
  Pool pool(threads);
  benchhost::seed(5);
  Sampler s = benchsampler(p, threads > 1 ? &pool : nullptr, true);
  for (int k = 0; k < sweeps; ++k) sweep(&s);
  std::vector<double> out(s.theta, s.theta + s.P);
  out.insert(out.end(), s.shift, s.shift + (p->N - 1));
  out.push_back(s.lpost);
  benchhost::release();
  return out;
}

// Sweeps of the sampler on the sorted path on `threads` threads. Before the
// first of a problem, three sweeps from one seed on one and on four threads
// are compared, and the result printed on stderr.
void sortedsweep(benchmark::State& state, Problem* p, int threads) {
  if (p->identical < 0) {
    const std::vector<double> one = sweptstate(p, 1, 3), four = sweptstate(p, 4, 3);
    p->identical = std::memcmp(one.data(), four.data(), one.size() * sizeof(double)) == 0;
    std::fprintf(stderr, "sweeps at N=%d T=%d on 1 and 4 threads: %s\n", p->N, p->T,
                 p->identical ? "identical" : "DIFFERENT");
  }
  Pool pool(threads);
  benchhost::seed(11);
  Sampler s = benchsampler(p, threads > 1 ? &pool : nullptr, true);
  sweep(&s);
  for (auto _ : state) sweep(&s);
  state.counters["pointpairs"] = 0;
  state.counters["tree_bytes"] = 0;
  benchhost::release();
}

// The log posterior on both paths, the pair loop with its sums in order
// (likely()) and exactly (model.exactsum), on simulated curves (noise 0.05),
// near-identical ones (noise 1e-6, shifts 1e-4) and identical noise-free
// ones.
void accuracy() {
  std::printf("layout,N,T,prior,pairloop,pairloop_exact,sorted\n");
  struct Layout {
    const char* name;
    double noise, spread;
  } const layouts[] = {{"simulated", 0.05, 1}, {"near-identical", 1e-6, 1e-3}, {"identical", 0, 0}};
  for (const Layout& l : layouts) {
    for (const int N : {10, 100, 1000}) {
      const int T = 100;
      Problem p = makeproblem(N, T, l.noise, l.spread, 7u * N + 1);
      Eval loop, exact, sorted;
      prepare(p, false, false, &loop);
      prepare(p, false, true, &exact);
      prepare(p, true, false, &sorted);
      const double prior = lpost(p, &loop, 0.0);
      std::printf("%s,%d,%d,%.17g,%.17g,%.17g,%.17g\n", l.name, N, T, prior, lpost(p, &loop),
                  lpost(p, &exact), lpost(p, &sorted));
      std::fflush(stdout);
    }
  }
}

// The integers of a comma-separated list.
std::vector<int> intlist(const char* s) {
  std::vector<int> out;
  while (*s) {
    char* end = nullptr;
    const long v = std::strtol(s, &end, 10);
    if (end == s) break;
    out.push_back(static_cast<int>(v));
    s = *end == ',' ? end + 1 : end;
  }
  return out;
}

}  // namespace

int main(int argc, char** argv) {
  std::vector<int> Ns = {10, 30, 100, 300, 1000, 3000}, Ts = {50, 200}, sweepNs;
  for (int a = 1; a < argc; ++a) {
    if (std::strcmp(argv[a], "--accuracy") == 0) {
      accuracy();
      return 0;
    }
    // --chain=N prints, in hex, the state after four sweeps on the sorted
    // path at N curves of 100 points, on one thread and on four: a check
    // that a change of the code left the chains as they were.
    if (std::strncmp(argv[a], "--chain=", 8) == 0) {
      const int N = std::atoi(argv[a] + 8);
      Problem p = makeproblem(N, 100, 0.05, 1, 100u * N + 100);
      for (const int threads : {1, 4}) {
        for (const double x : sweptstate(&p, threads, 4)) std::printf("%a\n", x);
      }
      return 0;
    }
    // --sizes=100,300 and --lengths=100 in place of the default grid;
    // --sweeps=100,200,400,800 adds sweeps of the sampler at T = 100.
    if (std::strncmp(argv[a], "--sizes=", 8) == 0) Ns = intlist(argv[a] + 8);
    if (std::strncmp(argv[a], "--lengths=", 10) == 0) Ts = intlist(argv[a] + 10);
    if (std::strncmp(argv[a], "--sweeps=", 9) == 0) sweepNs = intlist(argv[a] + 9);
  }
  benchmark::Initialize(&argc, argv);
  static std::vector<Problem> problems;
  problems.reserve(Ns.size() * Ts.size() + sweepNs.size());
  for (const int N : Ns) {
    for (const int T : Ts) problems.push_back(makeproblem(N, T, 0.05, 1, 100u * N + T));
  }
  const std::size_t grid = problems.size();
  for (const int N : sweepNs) problems.push_back(makeproblem(N, 100, 0.05, 1, 100u * N + 100));
  for (std::size_t q = 0; q < grid; ++q) {
    Problem& p = problems[q];
    const std::string size = "/N:" + std::to_string(p.N) + "/T:" + std::to_string(p.T);
    // About 25 ns per point pair: under 2 s up to N^2 T = 8e7.
    const bool loop = static_cast<double>(p.N) * p.N * p.T <= 8e7;
    benchmark::RegisterBenchmark(("full/sorted" + size).c_str(), fullevaluation, &p, true)
        ->Unit(benchmark::kMillisecond);
    if (loop) {
      benchmark::RegisterBenchmark(("full/pairloop" + size).c_str(), fullevaluation, &p, false)
          ->Unit(benchmark::kMillisecond);
    }
    benchmark::RegisterBenchmark(("step/cached" + size).c_str(), cachedstep, &p)
        ->Unit(benchmark::kMillisecond);
    for (const int threads : {1, 4}) {
      const std::string th = "/threads:" + std::to_string(threads);
      benchmark::RegisterBenchmark(("step/sorted" + size + th).c_str(), treestep, &p, false,
                                   threads)
          ->Unit(benchmark::kMillisecond)
          ->UseRealTime();
      benchmark::RegisterBenchmark(("accept/sorted" + size + th).c_str(), treestep, &p, true,
                                   threads)
          ->Unit(benchmark::kMillisecond)
          ->UseRealTime();
      benchmark::RegisterBenchmark(("all/sorted" + size + th).c_str(), treeall, &p, false, threads)
          ->Unit(benchmark::kMillisecond)
          ->UseRealTime();
      benchmark::RegisterBenchmark(("allaccept/sorted" + size + th).c_str(), treeall, &p, true,
                                   threads)
          ->Unit(benchmark::kMillisecond)
          ->UseRealTime();
    }
  }
  for (std::size_t q = grid; q < problems.size(); ++q) {
    Problem& p = problems[q];
    for (const int threads : {1, 4}) {
      const std::string name = "sweep/sorted/N:" + std::to_string(p.N) +
                               "/T:" + std::to_string(p.T) + "/threads:" + std::to_string(threads);
      benchmark::RegisterBenchmark(name.c_str(), sortedsweep, &p, threads)
          ->Unit(benchmark::kMillisecond)
          ->UseRealTime();
    }
  }
  benchmark::RunSpecifiedBenchmarks();
  benchmark::Shutdown();
  return 0;
}
