// A run with options: any thread count gives the chains of one thread, and
// worker threads are joined however the run ends.
#include "host/interface.h"
#include "model/state.h"
#include "sampler/pool.h"

#include "testhost.h"
#include "../sampler/rig.h"

#include <gtest/gtest.h>

#include <cmath>
#include <dirent.h>
#include <stdexcept>
#include <vector>

namespace {

// Threads of this process, from /proc; -1 where there is no /proc.
int threadcount() {
  DIR* d = opendir("/proc/self/task");
  if (!d) return -1;
  int n = 0;
  while (dirent* e = readdir(d)) {
    if (e->d_name[0] != '.') ++n;
  }
  closedir(d);
  return n;
}

// N curves of T points on [0, 10], each a shifted, slightly warped bump pair
// with a little deterministic noise: large enough that every kind of
// evaluation is split over the threads (4(N-1)T >= 8000 points even for a
// one-curve change). With
// K = 2 the older component sits at centre 5, ends 2 and 8, with flat
// histograms around it.
struct Problem {
  int N, T = 200, K, B;
  int niter = 12, nsweep = 1, nburn = 4;
  std::vector<double> tobs, yobs, vbump, priortab, pnormtab;
  std::vector<double> thetachain, shiftchain, vweightchain, vbumpchain, tunedscale, lposts;
  int bestindex = 0;

  explicit Problem(int K, int B, int N = 12) : N(N), K(K), B(B) {
    for (int j = 0; j < N; ++j) {
      for (int i = 0; i < T; ++i) {
        const double t = 10.0 * i / (T - 1);
        const double s = t - 0.3 * std::sin(j + 1.0);
        tobs.push_back(t);
        yobs.push_back(std::exp(-(s - 3) * (s - 3)) + 0.6 * std::exp(-(s - 6.5) * (s - 6.5)) +
                       0.02 * std::sin(37.0 * i + 11.0 * j));
      }
    }
    for (int b = 0; b < B; ++b) {
      const double c = 2.0 + 5.0 * b;
      vbump.insert(vbump.end(), {c - 1, c, c + 1});
    }
    priortab.assign((2 * kBins + 2 * kEdges) * K * (N + 2), 0.0);
    const PriorTables pt = prior_tables(priortab.data(), K, N);
    const int acol = K * (N - 1);
    auto flat = [](double* h, double* e, int q, int ncol, double lo, double hi) {
      for (int j = 0; j < kEdges; ++j) e[j * ncol + q] = lo + (hi - lo) * j / (kEdges - 1);
      for (int j = 0; j < kBins; ++j) h[j * ncol + q] = 1.0;
    };
    const std::size_t P = static_cast<std::size_t>(N + 2) * K + 1;
    const std::size_t M = static_cast<std::size_t>(niter - nburn);
    thetachain.assign(M * P, 0.0);
    shiftchain.assign(M * (N - 1), 0.0);
    vweightchain.assign(std::max<std::size_t>(M * B, 1), 0.0);
    vbumpchain.assign(std::max<std::size_t>(M * 3 * B, 1), 0.0);
    tunedscale.assign(P, 0.0);
    lposts.assign(niter + 1, 0.0);
    if (K == 2) {
      for (int k = 0; k < K; ++k) {
        flat(pt.cheight, pt.cedge, k, K, 3, 7);
        flat(pt.lheight, pt.ledge, k, K, 0.5, 4);
        flat(pt.rheight, pt.redge, k, K, 6, 9.5);
      }
      for (int q = 0; q < acol; ++q) flat(pt.aheight, pt.aedge, q, acol, -1, 1);
      // theta of one component: centre, left end, right end, amplitudes, sigma
      const std::size_t P1 = static_cast<std::size_t>(N + 2) + 1;
      std::vector<double> old(P1, 0.0);
      old[0] = 5;
      old[1] = 2;
      old[2] = 8;
      for (int i = 0; i < N - 1; ++i) old[3 + i] = 0.05 * std::sin(2.0 * i);
      old[P1 - 1] = 0.1;
      for (std::size_t e = 0; e < P1; ++e) thetachain[e] = old[e];
      for (int i = 0; i < N - 1; ++i) shiftchain[i] = 0.05 * std::cos(1.0 * i);
      for (int b = 0; b < B; ++b) vweightchain[b] = 0.05;
      for (std::size_t e = 0; e < P1; ++e) tunedscale[e] = e < 3 ? 0.1 : 0.05;
    }
    pnormtab = testhost::normaltable();
  }

  CallArgs args() {
    return {tobs.data(),
            yobs.data(),
            N,
            T,
            niter,
            nsweep,
            nburn,
            B,
            K,
            vbump.data(),
            0.5,
            priortab.data(),
            thetachain.data(),
            shiftchain.data(),
            vweightchain.data(),
            tunedscale.data()};
  }

  // With `sorted`, the sorted pair sums, the walk, the moves of whole
  // components and the joint curve steps: steps of every curve that split
  // their sweep.
  void run(int threads, double weight = 1.0, bool sorted = false) {
    RunOptions opt;
    if (sorted) {
      opt.sortedsum = true;
      opt.logprior = true;
      opt.adaptshift = true;
      opt.mvsteps = 3;
      opt.compmoves = 1;
      opt.curvestep = true;
    }
    opt.niter = niter;
    opt.nburn = nburn;
    opt.nsweep = nsweep;
    opt.weight = weight;
    opt.threads = threads;
    const Chains out = {thetachain.data(), shiftchain.data(), vweightchain.data(),
                        vbumpchain.data(), tunedscale.data(), &bestindex,
                        lposts.data()};
    runsampler(args(), pnormtab.data(), RunStart(), opt, out);
  }
};

// Runs N curves with K components and B bumps from one script on 1 thread
// and on 2, 3 and 8, and expects the same chains.
void expectthreadsagree(int N, int K, int B, int seed, double weight, bool sorted) {
  const std::vector<int> script = rig::randomscript(2000000, seed);
  testhost::reset();
  testhost::script(script);
  Problem one(K, B, N);
  one.run(1, weight, sorted);
  for (int threads : {2, 3, 8}) {
    testhost::reset();
    testhost::script(script);
    Problem many(K, B, N);
    many.run(threads, weight, sorted);
    const std::string what = "K = " + std::to_string(K) + ", B = " + std::to_string(B) +
                             ", threads " + std::to_string(threads);
    EXPECT_EQ(many.thetachain, one.thetachain) << what;
    EXPECT_EQ(many.shiftchain, one.shiftchain) << what;
    EXPECT_EQ(many.vbumpchain, one.vbumpchain) << what;
    EXPECT_EQ(many.lposts, one.lposts) << what;
    EXPECT_EQ(many.bestindex, one.bestindex) << what;
  }
}

TEST(Interface, EveryThreadCountGivesTheSameChains) {
  for (int K : {1, 2}) {
    for (int B : {0, 2}) expectthreadsagree(12, K, B, 5 + K + B, 1.0, false);
  }
}

// 48 curves of 200 points: the sorted sweep of a step of every curve, its
// rebuild of the tree and the warps are split over the threads.
TEST(Interface, EveryThreadCountGivesTheSameChainsOnTheSortedSums) {
  for (int K : {1, 2}) {
    for (int B : {0, 2}) expectthreadsagree(48, K, B, 15 + K + B, 24.0, true);
  }
}

TEST(Interface, WorkersAreJoinedWhenARunIsInterrupted) {
  {
    Pool warmup(2);  // a sanitizer's own thread starts with the first thread
  }
  const int before = threadcount();
  if (before < 0) GTEST_SKIP() << "no /proc/self/task";
  testhost::reset();
  testhost::script(rig::randomscript(2000000, 3));
  testhost::interrupt_after(5);
  Problem p(2, 1);
  EXPECT_THROW(p.run(4), std::runtime_error);
  EXPECT_EQ(threadcount(), before);
  testhost::interrupt_after(-1);
}

}  // namespace
