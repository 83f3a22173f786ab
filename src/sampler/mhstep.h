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

// Shared by the moves of the random walk and of whole components
// (sampler/mvmove.h, sampler/compmove.h).

// A uniform on (0, 1) from two integers of the generator: 2^30 cells, each
// read at its middle, so neither end is ever returned.
double fineuniform();

// d standard normals by Box-Muller pairs (the second of an odd count's
// last pair is dropped).
void normals(double* z, int d);

// Whether thetaprop and shiftprop lie where the single-site moves keep the
// chain: the newest component's ends ordered strictly inside [tlow, thigh],
// each older one's centre and ends inside its histograms' ranges and
// ordered, every amplitude (stored or derived) strictly inside (-1, 1) and
// the older ones inside their histograms' ranges, every free shift within its
// bound (Model::shiftbound, a quarter of the time range by default), and
// sigma inside (0, yrange).
bool insupport(const Sampler* s);

// The sums of the stored amplitudes, formed afresh in curve order.
void resum(Sampler* s);

// Judges the proposal in thetaprop and shiftprop: rejected unevaluated
// outside the support, otherwise by the posterior ratio with sigma's
// inverse-gamma prior (as decide() adds it) and log-scale Jacobian, then
// `logjac`, against one fineuniform(); the cached evaluation is told the
// outcome. Sets *ok (and lpost when accepted) and returns the acceptance
// probability, 0 outside the support. The caller moves the state or resets
// the proposal.
double judge(Sampler* s, double logjac, bool* ok);

// Settles a judged proposal of every curve at once (the walk's, a hop's):
// accepted, the proposal's theta, free shifts and height terms become the
// state and the amplitudes' sums are formed afresh; turned down, the
// state's are copied back into the proposal.
void settleall(Sampler* s, bool ok);

// The second stage of a screened proposal (sampler/mvmove.h) that passed the
// first: logratio is the screen's log ratio and logu the log of the uniform
// that passed it. Evaluates and accepts when logu - min(0, logratio) lies
// below the posterior's log ratio (as judge() forms it) minus logratio; the
// cached evaluation is told the outcome. Sets *ok (and lpost when accepted)
// and returns the second stage's acceptance probability. The caller has
// checked the support.
double judgestaged(Sampler* s, double logjac, double logratio, double logu, bool* ok);

#endif  // BEXOLT_SAMPLER_MHSTEP_H
