#ifndef BEXOLT_SAMPLER_CURVEHOP_H
#define BEXOLT_SAMPLER_CURVEHOP_H

#include "sampler/sampler.h"

#include <cstdint>

// Hops of one curve between two states of its own. A curve's posterior can
// hold a second state far from the first (on the Berkeley boys one boy's
// amplitude sits near -0.05 or against its bound at 1, with its shift
// moved too), and the steps, scaled to one state, cross between them only
// rarely. Each hop is a fixed change h = (shift, amplitudes) of one curve j,
// found before the run (from where the curve fits the others' mean best).
// After each sweep every hop is proposed once, in the order of the table,
// each with a sign s = +-1 and a length u uniform on [1 - kHopSpread,
// 1 + kHopSpread]: the state moves by s u h for curve j and by
// -s u h / (N - 1) for every other curve, so that the sums to zero hold
// with the change spread over the other curves rather than put on the
// last one alone. The proposal is a translation whose law is symmetric in
// the sign, so the ratio is the posterior ratio. It changes every curve's
// warp and is evaluated as such; a proposal outside the support is
// rejected unevaluated. The height terms do not move.
struct Curvehop {
  int n;                      // hops
  int width;                  // K + 2: curve (0-based, N - 1 the last one), shift, K amplitudes
  const double* table;        // n * width
  std::uint64_t tried, took;  // proposals and acceptances of the stored iterations
};

// How far the length of a hop is spread about the change it was given.
constexpr double kHopSpread = 0.25;

// Attaches the n hops of `table` (n * (K + 2) values, each curve in
// [0, N - 1]) to s.
void setuphop(Sampler* s, Curvehop* h, const double* table, int n);

// Every hop once: for each, its sign (one uniform) and its length (a
// second), then the proposal judged. Counted after burn-in (not adapting).
void hopsweep(Sampler* s, bool adapting);

#endif  // BEXOLT_SAMPLER_CURVEHOP_H
