#ifndef BEXOLT_SAMPLER_MHSTEP_H
#define BEXOLT_SAMPLER_MHSTEP_H

#include "bexolt.h"
#include "sampler/sampler.h"

// Values after which a proposal draw is repeated.
enum Exclude : unsigned {
  kExcludeNone = 0,
  kExcludeCurrent = 1,
  kExcludeLower = 2,
  kExcludeUpper = 4,
  kExcludeAll = 7,
};

// A draw that keeps hitting an excluded value this many times in a row
// (a degenerate interval) gives up, and the step is rejected unevaluated.
constexpr int kMaxExcludedDraws = 1000;

// The log proposal densities of one move, summed element by element in the
// order of the draws: rev = sum log q(current | proposed), fwd = sum log
// q(proposed | current).
struct Move {
  double rev;
  double fwd;
  bool failed;
};

inline Move newmove() { return {0.0, 0.0, false}; }

// Draws one element of a move centred at `cur` with scale `sd` on [lo, hi]
// into *slot, drawing again on excluded values, and adds its two log
// densities to the move. Returns the value kept (the current value when the
// draw gives up, which also marks the move as failed).
double drawelement(Sampler* s, Move* mv, double cur, double sd, double lo, double hi,
                   unsigned exclude, double* slot);

// Judges an evaluated proposal: zero prior rejects without a uniform,
// otherwise one uniform decides R > log(u). R = (lp - lpost) + rev - fwd,
// then, for sigma and the bump weights (positive = true), the log ratio of
// their inverse-gamma(0.01, 0.01) prior added term by term:
// + log((cur/next)^1.01) - 0.01 (1/next - 1/cur).
bool decide(Sampler* s, const Move& mv, double lp, bool positive, double cur, double next);

#endif  // BEXOLT_SAMPLER_MHSTEP_H
