#ifndef BEXOLT_HOST_INTERFACE_H
#define BEXOLT_HOST_INTERFACE_H

#include "host/limits.h"
#include "sampler/sampler.h"

// What the host's extended entries add to a run, read from their trailing
// arguments: the evaluation path, where per-iteration log posteriors go
// (null: nowhere), the log-likelihood weight, the number of threads and how
// often to call the R progress function (0: never; the console line then
// appears every 200 iterations as in interfaceRC), and the amplitude terms
// of the pair comparison (an Amplitude; kAmplitudeNone is the model as it
// stands).
struct EntryOptions {
  Path path;
  double* lposts;
  double weight;
  int threads;
  int progress;
  bool adaptshift;
  // The multivariate random walk and the adaptation state a run carries in
  // and out (see Trailing).
  int mvsteps = 0;
  bool mvonly = false;
  double* shiftscales = nullptr;  // N-1, in (when carried) and out
  double* mvcov = nullptr;        // d*d, in (when carried) and out
  double* mvscale = nullptr;      // 1, in (when carried) and out
  int carried = 0;  // bit 0: mvcov and mvscale hold a start; bit 1: shiftscales; bit 2: compscales
  double* accrate = nullptr;  // 2N+5, out
  bool exactq = false;        // Hastings corrections from the draws' own density
  bool freeolder = false;     // older components element by element
  int compmoves = 0;  // whole components move after every sweep (2: each side too; 3: relocated
                      // too; 4: slid too)
  double* compscales = nullptr;  // compkinds(compmoves) K, in (when carried) and out
  int amplitude = kAmplitudeNone;
  bool logprior = false;  // the prior as a sum of log densities
  bool exactsum = false;  // the pair terms totalled exactly, in no order
};

// The trailing arguments of the extended entries after adaptshift: walk
// proposals per sweep (0: none), whether the walk alone moves the warp and
// sigma after the warm-up, the shifts' scales, the walk's covariance
// (d*d, d = P + N - 1) and log scale, which of them carry a start (bit 0:
// covariance and scale, bit 1: shift scales), the acceptance rates, and
// whether each truncated-normal draw's Hastings correction uses the density
// the draw actually has (1) or the table's (0), and whether the older
// components move element by element with scales of their own (1) or by
// the joint move (0), whether every component also moves as a whole after
// each sweep (1) and those moves' log scales (3K; bit 2 of carried: they
// hold a start); then the amplitude terms, and last the log prior as a sum
// of log densities and the exact total of the pair terms.
struct Trailing {
  const int* mvsteps;
  const int* mvonly;
  double* shiftscales;
  double* mvcov;
  double* mvscale;
  const int* carried;
  double* accrate;
  const int* exactq;
  const int* freeolder;
  const int* compmoves;
  double* compscales;
  const int* amplitude;
  const int* logprior;
  const int* exactsum;
};

// interfaceRC's options: the cached path, weight 1, one thread, no progress
// function, the prior as a product.
inline EntryOptions plainoptions(double* lposts = nullptr) {
  return {kPathCached, lposts, 1.0, 1, 0, false};
}

// Reads and checks the trailing arguments of an extended entry, for N
// curves and K components; an R error names a bad one. `more` null: the
// arguments up to adaptshift alone (no walk, nothing carried, raw values,
// the prior as a product, the pair sums in order).
EntryOptions readoptions(const int* path, double* lposts, const double* weight, const int* threads,
                         const int* progress, const int* adaptshift, const Trailing* more = nullptr,
                         int N = 0, int K = 0);

// interfaceRC's checks, set-up and run, with the options.
void runinterface(const CallArgs& args, double* pnormtab, double* vbumpchain, int* bestindex,
                  const EntryOptions& opt);

#endif  // BEXOLT_HOST_INTERFACE_H
