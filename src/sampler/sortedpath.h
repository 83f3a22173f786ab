#ifndef BEXOLT_SAMPLER_SORTEDPATH_H
#define BEXOLT_SAMPLER_SORTEDPATH_H

#include <cstdint>

#include "sampler/sampler.h"

struct Sortedtree;  // model/sortedsum.h
class Pool;         // sampler/pool.h

// The log posterior from sorted sums (model/sortedsum.h), for a model with
// sortedsum set: every curve's warped times are kept, with a tree of the
// pair sums over them. Under kAmplitudeScale a step on one curve's offset
// or log scale changes the values of that curve and the last one, which the
// tree's sums hold; it is formed like a step of the noise model, from one
// sorted sweep over the current warped times.
// - A step of one curve moves the warped times of that curve and of the
//   last one; the tree gives the new pair total in O(T log NT), and takes
//   the move only when the step is accepted.
// - A step of every curve (the components, the walk) or of the noise model
//   forms the total from one sorted sweep, O(NT log NT), and rebuilds the
//   tree when it is accepted; so does a step that moves one curve's warp and
//   its height terms together (kCurveHeight), since the tree's step keeps
//   each curve's values.
// The prior is formed as logposterior() forms it. The value agrees with the
// pair loop's to rounding, not to the bit. With a pool, a step of every
// curve warps the curves and runs the sweep and the rebuild over its threads,
// in tasks whose values do not depend on who runs them: the same doubles for
// every thread count.
struct Sortedpath {
  Sortedtree* tree;
  double* warped;   // N*T: the current state's warped times
  double* prop;     // N*T: a proposal's warped times (all curves, or two rows)
  double* curamp;   // threads*K: each thread's amplitudes of the curve it warps
  double sigma;     // the noise model of the last proposal
  double* vbump;    // 3B
  double* vweight;  // B
  Change change;
  int curve;
  bool pending;  // an evaluated proposal awaits commit
  // Under kAmplitudeScale the tree reads `values`, the compared values
  // (N*T): a proposal writes its own there and a rejection puts back the
  // current ones kept in `saved` (every row for a change of all curves, the
  // moved curve's and the last one's for a change of heights).
  double* values;  // null: the tree reads yobs
  double* saved;   // N*T
  int nsaved;      // 0, 2 or N rows to put back on rejection
};

// Takes the path's memory once, from R_alloc, for K components, B bumps and
// the threads of pool (null: the calling thread alone). Nothing is allocated
// later.
Sortedpath* newsortedpath(int N, int T, int K, int B, const double* yobs, Pool* pool,
                          bool heights = false);

// The log posterior of the state made of theta, vweight, vbump and
// s->shiftprop, the proposal being the current state with the given change,
// the log-likelihood weighted by s->weight. Returns exactly 0.0 for a zero
// prior. Writes s->shiftprop[N-1] and the K-long scratch lastamp, lwidth and
// rwidth.
double sortedevaluate(Sampler* s, double* theta, double* vweight, double* vbump, Change change,
                      int curve);

// Makes the evaluated proposal the current state (accepted) or drops it.
void sortedcommit(Sampler* s, bool accepted);

#endif  // BEXOLT_SAMPLER_SORTEDPATH_H
