#ifndef BEXOLT_SAMPLER_COMPMOVE_H
#define BEXOLT_SAMPLER_COMPMOVE_H

#include <cstdint>

struct Sampler;

// Moves of one warp component as a whole, three, five or seven per component
// and sweep:
//
//   translate   c, l and r all move by tau_t z;
//   widen       l and r move away from c by the factor exp(tau_w z):
//               l' = c - (c - l) e^u, r' = c + (r - c) e^u (Jacobian e^2u);
//   scale       every stored amplitude, and so the derived one, is
//               multiplied by exp(tau_a z) (Jacobian e^(N-1)u);
//   left side,  with five: one side's width W = c - l or r - c is
//   right side  multiplied by f = exp(tau z) and every stored amplitude by
//               g = m / m', m = min(c - l, r - c) before and m' after
//               (Jacobian f g^(N-1)). A curve's displacement height is its
//               amplitude times m, so every height is kept: the move slides
//               along the ridge of widths and amplitudes, and across the
//               fold where the narrower side changes, which the walk's one
//               covariance cannot follow. With u -> -u and the same side it
//               is its own inverse;
//   left slide, with seven: the centre and one end move together by
//   right slide tau z while the other end stays, so one side's width
//               changes and the other's does not; every stored amplitude
//               is multiplied by g = m / m' as in the moves of each side
//               (Jacobian g^(N-1)). A component whose one end the data
//               hardly fix (an end near the edge of the range) moves its
//               centre with that end; translations and resizings alone
//               cross that direction only by steps that each go downhill.
//               With u -> -u and the same side it is its own inverse;
//   relocate    optionally, after the others: the centre is drawn
//               uniformly from where the component's widths allow it,
//               (tlow + c - l, thigh - r + c), and the ends go with it. The
//               interval is the same from either state, so the proposal is
//               symmetric. A component the curves hardly need spreads over
//               the whole range, where steps of any tuned size cross it
//               slowly.
//
// They follow the directions single-site steps cannot: a narrow component
// sliding along the time axis, the left and right ends moving against each
// other, and an amplitude pattern growing or shrinking with a window. Each
// log tau follows a Robbins-Monro recursion toward an acceptance of 0.44
// during burn-in and is frozen after it; a proposal outside the support is
// rejected without an evaluation.
constexpr int kMaxKinds = 7;

// The scaled moves per component for the entries' code `compmoves`: 0 none,
// 1 translate, widen and scale, 2 and 3 the moves of each side too (3 also
// relocates), 4 the slides as well (and relocates).
inline int compkinds(int compmoves) {
  return compmoves >= 4 ? 7 : compmoves >= 2 ? 5 : compmoves >= 1 ? 3 : 0;
}

struct Compmove {
  int K;
  int nkind;                  // 3, 5 with the moves of each side, 7 with the slides
  bool relocate;              // the relocation after them
  double* logscale;           // nkind*K: translate, widen, scale (sides, slides) for each component
  double rmcount;             // proposals of each kind the recursion has seen
  std::uint64_t tried, took;  // proposals and acceptances since the end of burn-in
};

// Takes the moves' arrays from R_alloc. nkind: 3, 5 or 7 scaled moves per
// component, relocate: the relocation after them.
// start: nkind*K log scales carried from an earlier run, or null: then log
// of the centre's single-site scale for the translation and the slides and
// log 0.1 for the others.
void setupcomp(Sampler* s, Compmove* cm, const double* start, int nkind, bool relocate);

// The moves of every component, oldest first; during burn-in
// (adapting) they move their log scales.
void compsweep(Sampler* s, bool adapting);

#endif  // BEXOLT_SAMPLER_COMPMOVE_H
