// Nanoseconds per log-posterior evaluation and per sweep, the exported
// likely() path against the cached one, on simulated problems. Before its
// first sweep benchmark, each problem runs a few sweeps on both paths from
// the same seed and compares the states, lpost included, bit for bit; the
// result is the `identical` counter of the sweep benchmarks (0 also when
// --no-identity skips the check). bench/run.R reads the CSV this writes.

#include <benchmark/benchmark.h>

#include "benchhost.h"
#include "bexolt.h"
#include "host/setup.h"
#include "model/state.h"
#include "sampler/evaluate.h"
#include "sampler/pool.h"
#include "sampler/sampler.h"

#include <cmath>
#include <cstdio>
#include <cstring>
#include <random>
#include <string>
#include <vector>

namespace {

// A registration problem shaped like bench/sim.R's: one shape under random
// shifts and noise, and for K > 1 an older state with histogram priors.
struct Problem {
  int N, T, K, B;
  double priorsd;
  std::vector<double> tobs, yobs, vbump, priortab, pnormtab, thetachain, shiftchain, vweightchain,
      tunedscale;
};

void histogram(double lo, double hi, double mid, double sd, double* height, double* edge, int col,
               int ncol) {
  for (int j = 0; j < kEdges; ++j) edge[j * ncol + col] = lo + (hi - lo) * j / (kEdges - 1);
  for (int j = 0; j < kBins; ++j) {
    const double x = (edge[j * ncol + col] + edge[(j + 1) * ncol + col]) / 2;
    height[j * ncol + col] = std::exp(-0.5 * ((x - mid) / sd) * ((x - mid) / sd)) / sd;
  }
}

Problem makeproblem(int N, int T, int K, int B, unsigned seed) {
  std::mt19937 gen(seed);
  std::uniform_real_distribution<double> unif(0.0, 1.0);
  std::normal_distribution<double> norm(0.0, 1.0);
  Problem p;
  p.N = N;
  p.T = T;
  p.K = K;
  p.B = B;
  p.priorsd = 0.5;
  p.tobs.resize(static_cast<std::size_t>(N) * T);
  p.yobs.resize(p.tobs.size());
  for (int j = 0; j < N; ++j) {
    const double sh = -0.06 + 0.12 * unif(gen), ht = 0.8 + 0.4 * unif(gen);
    for (int i = 0; i < T; ++i) {
      const double t = static_cast<double>(i) / (T - 1), u = t - sh;
      const double a = (u - 0.55) / 0.12, b = (u - 0.25) / 0.06;
      p.tobs[j * T + i] = t;
      p.yobs[j * T + i] = ht * (std::exp(-a * a) + 0.5 * std::exp(-b * b)) + 0.04 * norm(gen);
    }
  }
  for (int b = 0; b < B; ++b) {
    for (const double f : {0.1, 0.5, 0.9}) p.vbump.push_back((b + f) / B);
  }
  const int K1 = K - 1, P = (N + 2) * K + 1, P1 = (N + 2) * K1 + 1;
  p.priortab.assign(29 * static_cast<std::size_t>(K) * (N + 2), 0.0);
  const PriorTables pt = prior_tables(p.priortab.data(), K, N);
  p.thetachain.assign(static_cast<std::size_t>(P1 > 1 ? P1 : 1), 0.0);
  p.shiftchain.assign(static_cast<std::size_t>(N > 1 ? N - 1 : 1), 0.0);
  p.vweightchain.assign(static_cast<std::size_t>(B > 0 ? B : 1), 0.0);
  p.tunedscale.assign(static_cast<std::size_t>(P), 0.0);
  if (K1 >= 1) {
    double* th = p.thetachain.data();
    const int acol = K * (N - 1);
    for (int k = 0; k < K1; ++k) {
      const double c = (k + 1.0) / (K1 + 1), l = c - 0.15, r = c + 0.15;
      th[centre_at(K1, k)] = c;
      th[left_at(K1, k)] = l;
      th[right_at(K1, k)] = r;
      histogram(c - 0.1, c + 0.1, c, 0.05, pt.cheight, pt.cedge, k, K);
      histogram(l - 0.1, l + 0.1, l, 0.05, pt.lheight, pt.ledge, k, K);
      histogram(r - 0.1, r + 0.1, r, 0.05, pt.rheight, pt.redge, k, K);
      std::vector<double> a(N);
      double mean = 0, big = 0;
      for (double& x : a) mean += (x = norm(gen)) / N;
      for (double& x : a) big = std::fmax(big, std::fabs(x -= mean));
      for (int i = 0; i < N - 1; ++i) {
        th[amp_at(K1, N, k, i)] = a[i] * 0.25 / big;
        histogram(-1, 1, 0, 0.3, pt.aheight, pt.aedge, k * (N - 1) + i, acol);
      }
    }
    th[sigma_at(K1, N)] = 0.1;
    for (int i = 0; i < N - 1; ++i) p.shiftchain[i] = -0.05 + 0.1 * unif(gen);
    for (int b = 0; b < B; ++b) p.vweightchain[b] = 0.1;
    for (int e = 0; e < P1; ++e) p.tunedscale[e] = e < 3 * K1 ? 0.02 : e < P1 - 1 ? 0.05 : 0.01;
  }
  p.pnormtab.resize(601);
  for (int i = 0; i <= 600; ++i)
    p.pnormtab[i] = 0.5 * std::erfc(-(i - 301) / 100.0 / std::sqrt(2.0));
  return p;
}

// The sampler of one run of the problem, after its starting evaluation. All
// memory comes from the arena; release() frees it.
Sampler build(Problem& p, Path path, Pool* pool = nullptr) {
  Run run;
  setuprun(&run, p.tobs.data(), p.yobs.data(), p.N, p.T, p.K, p.B,
           {p.thetachain.data(), p.shiftchain.data(), p.vweightchain.data(), p.tunedscale.data()});
  const Model model = {p.N,
                       p.T,
                       p.K,
                       p.B,
                       p.tobs.data(),
                       p.yobs.data(),
                       run.tmin,
                       run.tmax,
                       run.ymin,
                       run.ymax,
                       p.priorsd,
                       p.pnormtab.data(),
                       prior_tables(p.priortab.data(), p.K, p.N)};
  const Start start = {run.theta,        run.thetascale, run.shift,     run.vweight,
                       run.vweightscale, p.vbump.data(), run.vbumpscale};
  const Workspace ws = {run.warped, run.interp, run.lwidth, run.rwidth, run.lastamp, run.curamp};
  Options opt;
  opt.path = path;
  opt.pool = pool;
  Sampler s;
  setupsampler(&s, model, start, ws, run.ampsum, 1, opt);
  s.lpost = evaluate(&s, s.theta, s.vweight, s.vbump, Change::kAll, -1);
  commit(&s, true);
  return s;
}

bool same(const double* a, const double* b, std::size_t n) {
  return std::memcmp(a, b, n * sizeof(double)) == 0;
}

// Both paths from one seed, compared after every sweep.
bool identical(Problem& p, int sweeps) {
  benchhost::seed(7);
  Sampler ref = build(p, kPathReference);
  benchhost::seed(7);
  Sampler fast = build(p, kPathCached);
  bool ok = ref.lpost == fast.lpost || (std::isnan(ref.lpost) && std::isnan(fast.lpost));
  for (int k = 0; k < sweeps && ok; ++k) {
    benchhost::seed(100 + k);
    sweep(&ref);
    benchhost::seed(100 + k);
    sweep(&fast);
    ok = same(&ref.lpost, &fast.lpost, 1) && same(ref.theta, fast.theta, ref.P) &&
         same(ref.shift, fast.shift, p.N > 1 ? p.N - 1 : 0) &&
         same(ref.vbump, fast.vbump, 3 * p.B) && same(ref.vweight, fast.vweight, p.B);
  }
  benchhost::release();
  return ok;
}

enum Kind { kSweep, kEvalCurve, kEvalNoise, kEvalAll };

// Benchmarks of one problem share its identity check: -1 until it has run.
struct Case {
  Problem problem;
  int identical;
};

void run(benchmark::State& state, Case* c, Path path, Kind kind, bool check) {
  Problem* p = &c->problem;
  if (kind == kSweep && check && c->identical < 0) {
    c->identical = identical(*p, p->N >= 50 && p->T >= 500 ? 2 : 4);
    std::fprintf(stderr, "identity N=%d T=%d K=%d B=%d: %s\n", p->N, p->T, p->K, p->B,
                 c->identical ? "identical" : "DIFFERENT");
  }
  // The memory of the path, then a state the chain has reached: two sweeps
  // of the cached path, cheap for every size, after which the reference
  // path is the same sampler with the cache unplugged.
  benchhost::release();
  build(*p, path);
  const double bytes = static_cast<double>(benchhost::allocated());
  benchhost::release();
  benchhost::seed(11);
  Sampler s = build(*p, kPathCached);
  sweep(&s);
  sweep(&s);
  if (path == kPathReference) s.fast = nullptr;
  const int N = p->N, P = static_cast<int>(s.P);
  const double step = 1e-3 * s.trange;
  int i = 0, sign = 1;
  for (auto _ : state) {
    double lp = 0;
    switch (kind) {
      case kSweep:
        sweep(&s);
        break;
      case kEvalCurve: {
        const double old = s.shiftprop[i];
        s.shiftprop[i] = old + sign * step;
        lp = evaluate(&s, s.thetaprop, s.vweight, s.vbump, Change::kCurve, i);
        commit(&s, false);
        s.shiftprop[i] = old;
        i = i + 1 < N - 1 ? i + 1 : 0;
        break;
      }
      case kEvalNoise: {
        const double old = s.thetaprop[P - 1];
        s.thetaprop[P - 1] = old * (1 + sign * 0.01);
        lp = evaluate(&s, s.thetaprop, s.vweight, s.vbump, Change::kNoise, -1);
        commit(&s, false);
        s.thetaprop[P - 1] = old;
        break;
      }
      case kEvalAll: {
        const int c = centre_at(p->K, p->K - 1);
        const double old = s.thetaprop[c];
        s.thetaprop[c] = old + sign * step;
        lp = evaluate(&s, s.thetaprop, s.vweight, s.vbump, Change::kAll, -1);
        commit(&s, false);
        s.thetaprop[c] = old;
        break;
      }
    }
    sign = -sign;
    benchmark::DoNotOptimize(lp);
  }
  state.counters["scratch_bytes"] = bytes;
  if (kind == kSweep) state.counters["identical"] = c->identical == 1 ? 1 : 0;
  benchhost::release();
}

}  // namespace

int main(int argc, char** argv) {
  benchmark::Initialize(&argc, argv);
  // --no-identity skips the comparison runs (for profiling one benchmark).
  bool check = true;
  for (int a = 1; a < argc; ++a) check = check && std::strcmp(argv[a], "--no-identity") != 0;
  struct Config {
    int N, T, K, B;
  };
  std::vector<Config> configs;
  for (const int N : {5, 20, 50}) {
    for (const int T : {100, 500}) {
      for (const int K : {1, 3}) {
        for (const int B : {0, 2}) configs.push_back({N, T, K, B});
      }
    }
    configs.push_back({N, 100, 2, 2});  // the sizes of the speed targets
  }
  // Problems live for the whole run; benchmarks point at them.
  static std::vector<Case> cases;
  cases.reserve(configs.size());
  for (const Config& c : configs) {
    cases.push_back({makeproblem(c.N, c.T, c.K, c.B, 1000u * c.N + 10u * c.T + c.K + c.B), -1});
  }
  const char* kinds[] = {"sweep", "curve", "noise", "all"};
  const char* paths[] = {"reference", "cached"};
  for (std::size_t q = 0; q < configs.size(); ++q) {
    const Config& c = configs[q];
    for (const Path path : {kPathReference, kPathCached}) {
      for (const Kind kind : {kSweep, kEvalCurve, kEvalNoise, kEvalAll}) {
        // likely() costs the same whatever changed: one evaluation kind is enough.
        if (path == kPathReference && kind != kSweep && kind != kEvalAll) continue;
        const std::string name = std::string(kinds[kind]) + "/" + paths[path] +
                                 "/N:" + std::to_string(c.N) + "/T:" + std::to_string(c.T) +
                                 "/K:" + std::to_string(c.K) + "/B:" + std::to_string(c.B);
        benchmark::RegisterBenchmark(name.c_str(), run, &cases[q], path, kind, check)
            ->Unit(benchmark::kMicrosecond);
      }
    }
  }
  benchmark::RunSpecifiedBenchmarks();
  benchmark::Shutdown();
  return 0;
}
