#ifndef BEXOLT_SAMPLER_COMPMOVE_H
#define BEXOLT_SAMPLER_COMPMOVE_H

#include <cstdint>

struct Sampler;

// Moves of one warp component as a whole, three per component and sweep:
//
//   translate   c, l and r all move by tau_t z;
//   widen       l and r move away from c by the factor exp(tau_w z):
//               l' = c - (c - l) e^u, r' = c + (r - c) e^u (Jacobian e^2u);
//   scale       every stored amplitude, and so the derived one, is
//               multiplied by exp(tau_a z) (Jacobian e^(N-1)u).
//
// They follow the directions single-site steps cannot: a narrow component
// sliding along the time axis, the left and right ends moving against each
// other, and an amplitude pattern growing or shrinking with a window. Each
// log tau follows a Robbins-Monro recursion toward an acceptance of 0.44
// during burn-in and is frozen after it; a proposal outside the support is
// rejected without an evaluation.
struct Compmove {
  int K;
  double* logscale;           // 3K: translate, widen, scale for each component
  double rmcount;             // proposals of each kind the recursion has seen
  std::uint64_t tried, took;  // proposals and acceptances since the end of burn-in
};

// Takes the moves' arrays from R_alloc. start: 3K log scales carried from an
// earlier run, or null: then log of the centre's single-site scale for the
// translation and log 0.1 for the others.
void setupcomp(Sampler* s, Compmove* cm, const double* start);

// The three moves of every component, oldest first; during burn-in
// (adapting) they move their log scales.
void compsweep(Sampler* s, bool adapting);

#endif  // BEXOLT_SAMPLER_COMPMOVE_H
