#ifndef BEXOLT_HOST_INTERFACE_H
#define BEXOLT_HOST_INTERFACE_H

#include "host/limits.h"
#include "sampler/sampler.h"

// What the host's extended entries add to a run, read from their trailing
// arguments: the evaluation path, where per-iteration log posteriors go
// (null: nowhere), the log-likelihood weight, the number of threads and how
// often to call the R progress function (0: never; the console line then
// appears every 200 iterations as in interfaceRC).
struct EntryOptions {
  Path path;
  double* lposts;
  double weight;
  int threads;
  int progress;
  bool adaptshift;
  bool logprior = false;  // the prior as a sum of log densities
  bool exactsum = false;  // the pair terms totalled exactly, in no order
};

// interfaceRC's options: the cached path, weight 1, one thread, no progress
// function, the prior as a product.
inline EntryOptions plainoptions(double* lposts = nullptr) {
  return {kPathCached, lposts, 1.0, 1, 0, false};
}

// Reads and checks the trailing arguments of an extended entry; an R error
// names a bad one.
// A null logprior leaves the product, a null exactsum the pair order.
EntryOptions readoptions(const int* path, double* lposts, const double* weight, const int* threads,
                         const int* progress, const int* adaptshift, const int* logprior = nullptr,
                         const int* exactsum = nullptr);

// interfaceRC's checks, set-up and run, with the options.
void runinterface(const CallArgs& args, double* pnormtab, double* vbumpchain, int* bestindex,
                  const EntryOptions& opt);

#endif  // BEXOLT_HOST_INTERFACE_H
