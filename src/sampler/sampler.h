#ifndef BEXOLT_SAMPLER_SAMPLER_H
#define BEXOLT_SAMPLER_SAMPLER_H

#include <cstdint>

#include "model/state.h"

// Which part of the state a proposal changes; the cached evaluation uses it
// to redo only what the change touches.
enum class Change {
  kAll,    // every curve's warp (components, the starting state)
  kCurve,  // the warp of one free curve and, through the sums, the last one
  kNoise,  // the noise model only: sigma, bumps or weights
};

struct Fastpath;  // cached log posterior, sampler/fastpath.h

// How a run evaluates its proposals: every one through the exported likely(),
// or through the cached evaluation, which gives the same doubles.
enum Path : int {
  kPathReference = 0,
  kPathCached = 1,
};

// The working state of one run of the sampler. All arrays come from R_alloc
// and are owned by the host; the struct holds no resources of its own.
struct Sampler {
  int N, T, K, B;
  std::uint32_t P;
  std::uint32_t nsweep;
  double priorsd;
  double tmin, tmax, ymin, ymax;
  double trange, yrange, shiftscale, tlow, thigh, bumpgap;
  double* tobs;
  double* yobs;
  double* pnormtab;
  PriorTables pt;

  double* theta;
  double* thetaprop;
  double* thetascale;
  double* shift;      // N slots; the last is never proposed
  double* shiftprop;  // N slots; likely writes the derived last shift here
  double* vbump;
  double* vbumpprop;
  double* vbumpscale;
  double* vweight;
  double* vweightprop;
  double* vweightscale;
  double* ampsum;  // K: sum of the stored amplitudes of each component

  // Acceptance counts, widened to 32 bits: [0] centre, [1] left end,
  // [2] right end of the newest component, [3+i] its amplitudes, [N+2] sigma.
  std::uint32_t* acc;
  std::uint32_t* accvbump;
  std::uint32_t* accvweight;
  std::uint32_t accjoint;

  double lpost;

  // Scratch of the log posterior.
  double* warped;
  double* interp;
  double* lwidth;
  double* rwidth;
  double* lastamp;
  double* curamp;

  Fastpath* fast;  // null: every proposal runs the exported likely()
};

// Builds the working state of a run from amcmc's arguments: run constants,
// current and proposal copies, counts, ampsum, and the caches of the cached
// path. Evaluates nothing.
void setupsampler(Sampler* s, double* tobs, double* yobs, int K, int nsweep, int N, int T,
                  double priorsd, double* thetascale, double* shift, double* theta,
                  double* vweightscale, double* vweight, double* vbumpstart, double* vbumpscale,
                  int B, const PriorTables& pt, double tmin, double tmax, double ymin,
                  double ymax, double* pnormtab, double* warped, double* interp, double* lwidth,
                  double* rwidth, double* lastamp, double* curamp, double* ampsum, Path path);

// amcmc with the evaluation path named; amcmc itself runs kPathCached.
// lposts, when not null, receives niter + 1 values: the log posterior of the
// starting state, then of the state at the end of each iteration.
void amcmcpath(double* tobs, double* yobs, int K, int niter, int nsweep, int nburn, int N, int T,
               double priorsd, double* thetascale, double* shift, double* theta,
               double* vweightscale, double* vweight, double* vbumpstart, double* vbumpscale,
               int B, double* cheight, double* lheight, double* rheight, double* aheight,
               double* cedge, double* ledge, double* redge, double* aedge, double tmin,
               double tmax, double ymin, double ymax, double* pnormtab, double* thetachain,
               double* shiftchain, double* vweightchain, double* vbumpchain, double* tunedscale,
               int* bestindex, double* warped, double* interp, double* lwidth, double* rwidth,
               double* lastamp, double* curamp, double* ampsum, Path path,
               double* lposts = nullptr);

// Log posterior of the state made of the given copies, with shiftprop as the
// shift array. `curve` names the free curve for Change::kCurve.
double evaluate(Sampler* s, double* theta, double* vweight, double* vbump, Change change,
                int curve);

// Tells the cached evaluation that the last evaluated proposal was accepted
// or rejected (a no-op without one). Every evaluation is followed by one
// commit before the next.
void commit(Sampler* s, bool accepted);

// The blocks of one sweep, in the order they run.
void shiftblock(Sampler* s);
void newestblock(Sampler* s);
void jointblock(Sampler* s);
void sigmablock(Sampler* s);
void bumpblock(Sampler* s);
void weightblock(Sampler* s);
void sweep(Sampler* s);

// Adapts the proposal scales to the counts of the last 30 iterations and
// clears the counts.
void adapt(Sampler* s);

#endif  // BEXOLT_SAMPLER_SAMPLER_H
