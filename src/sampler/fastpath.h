#ifndef BEXOLT_SAMPLER_FASTPATH_H
#define BEXOLT_SAMPLER_FASTPATH_H

#include "numeric/exactsum.h"
#include "sampler/sampler.h"

// The cached log posterior. likely() redoes every curve's warp and all
// N(N-1) pair scores for each proposal; here the pieces of the current state
// are kept, and a proposal recomputes only the pieces its change touches:
//
// - a shift or newest-amplitude step of curve i moves the warped times of
//   curve i and of the last curve only, so only the pairs that hold one of
//   them are interpolated and scored again;
// - a noise step moves no warped time, so the warped times and segment
//   slopes stay and only the variances and the sums over them are redone;
// - the variance and its log term at a reference time are the same for every
//   compared curve, so they are formed once per reference time, and the log
//   term's sum once per reference curve;
// - a step of the newest component leaves each curve's times after its shift
//   and the older components as they were, so only the newest is applied.
//
// The per-pair sums are then added up in likely()'s order with likely()'s
// expressions, so the value is the same double. This holds whenever no
// curve's warped times decrease (or are NaN): only then does every
// reference time within a curve's range find its segment, where likely()
// would otherwise leave a stale interpolated value. A state whose warped
// times decrease (or holds a NaN) counts as outside the support on every
// path (inorder()).

// The cached pieces of one state. Rows are curve-major like tobs; the rows
// of warped times and slopes have one guard slot before and after (row j
// starts at j*(T+2) + 1), so that interpolation needs no end tests.
struct Pathstate {
  double* inner;   // N*T: times after the shift and the older components
  double* warped;  // N*(T+2): warped times; guards: the first time, +infinity
  double* slope;   // N*(T+2): slope of segment s at s; guards: 0 at -1 and T-1
  double* wvar;    // N*T: twice the noise variance at curve r's warped times
  double* sa;      // N*N: pair (r, m) at r*N + m, its sum of d^2/(2v) (offsetsa())
  double* sb;      // N: sum of log(sqrt(2 pi v)) over curve r's warped times (offsetsb())
  double* yv;      // N*(T+2): the compared values with the guards of the warped rows
  // With missing points (model.observed) the log terms that enter depend on
  // the pair: pair (r, m)'s sum at r*N + m (N*N), from the log term at each
  // of curve r's warped times (N*T). Null without missing points.
  double* sbpair;
  double* lterm;
  double head;   // factors of the older components, free shifts, amplitudes
  double prior;  // head times the last curve's factors
  double lastshift;
};

// The current state, which is the sampler's theta, shift, vbump and vweight,
// and the last proposal. `moved` flags the curves whose
// warped times the proposal recomputed; `todo` lists the curves one
// reference curve is scored against.
struct Fastpath {
  int N, T;
  Pathstate cur;
  Pathstate prop;
  bool ready;    // cur holds a fully evaluated state
  bool pending;  // prop holds an evaluated proposal that awaits commit
  Change change;
  bool keep;  // the proposal took its inner times from cur
  unsigned char* moved;
  int* todo;       // N per thread
  int* tasks;      // the curves or row parts one evaluation hands the pool
  int* rest;       // N: the rows a one-curve change did not move
  double* curamp;  // K per thread: the amplitudes of the curve being warped
  double* ypad;    // N*(T+2): yobs with the guards of the warped rows
  // Under kAmplitudeScale each state's yv holds its own transformed values
  // (a step on a curve's offset or log scale changes that curve's and the
  // last curve's rows, like a shift step their warped times); otherwise both
  // are ypad.
  bool heights;
  int curve;  // the free curve of a one-curve change

  // The model's missing points (none: point null).
  Observed observed;

  // The log-space prior (model.logprior): the current state's head factors,
  // their inputs and logs in the order they are added (headfactors()), and
  // the proposal's for a change of all curves. A one-curve change writes
  // the logs of its curve's factors in place and keeps the old ones to put
  // back when it is rejected.
  double* hx;
  double* hlog;
  double* phx;
  double* phlog;
  int* undoat;      // K: the factors a one-curve change wrote
  double* undox;    // K: their old inputs
  double* undolog;  // K: their old logs
  int nundo;        // factors to put back on rejection

  // The exact pair total (model.exactsum) of cur's and of prop's terms. A
  // one-curve change starts from cur's and trades the terms of the pairs
  // that hold a moved curve, about 4N of them, for their new values.
  Exactsum* curtotal;
  Exactsum* proptotal;
};

// Takes every cache of a run once, from R_alloc: about 9NT + 2N^2 doubles
// (2NT more with `heights`, the values of kAmplitudeScale; 2NT + 2N^2 more
// with `masked`, for a model with missing points), 4(K+1)N for the
// log-space prior, and a list of N curves and K amplitudes per thread.
// Nothing is allocated later.
Fastpath* newfastpath(int N, int T, int K, int threads, bool heights = false, bool masked = false);

// likely() of the state made of theta, vweight, vbump and s->shiftprop (and,
// under kAmplitudeScale, s->heightprop: logposteriorh()), the proposal being
// the current state with the given change; a change of heights (kHeight) is
// scored as a one-curve change whose warped times stay, and a change of a
// curve's warp and heights together (kCurveHeight) as a one-curve change. Returns exactly
// 0.0 for a zero prior, like likely(). Writes s->shiftprop[N-1] (except on
// that return) and the K-long scratch lastamp, lwidth and rwidth, but not
// warped, interp or curamp. The log-likelihood is weighted by s->weight.
// Re-warping and rescoring all pairs is split over s->pool by curve; the
// per-pair sums are added up on the calling thread in likely()'s order, so
// the value is the same double for every thread count.
double fastevaluate(Sampler* s, double* theta, double* vweight, double* vbump, Change change,
                    int curve);

// Makes the evaluated proposal the current state (accepted) or drops it.
void fastcommit(Sampler* s, bool accepted);

#endif  // BEXOLT_SAMPLER_FASTPATH_H
