#ifndef BEXOLT_SAMPLER_CURVESTEP_H
#define BEXOLT_SAMPLER_CURVESTEP_H

#include "sampler/blockcov.h"
#include "sampler/sampler.h"

#include <cstdint>

// A joint step on one curve's shift and amplitudes. On warps that move the
// whole interior a curve's shift and its amplitudes move the warped times in
// nearly the same way, so their posterior is a narrow ridge (correlations of
// -0.95) that single-site steps cross only slowly. For each free curve i the
// step proposes
//
//   x' = x + tau_i L_i z,   x = (shift_i, a_{0,i}, ..., a_{K-1,i}),
//
// and under kAmplitudeScale x also holds the curve's offset and log scale,
// (shift_i, a_{0,i}, ..., a_{K-1,i}, alpha_i, lambda_i), which lean on its
// warp and on each other as strongly,
// with z standard normal, L_i the lower Cholesky factor of a covariance of
// curve i's own burn-in states (shrunk toward its diagonal, as by 20
// states) and log tau_i moved toward an acceptance rate of 0.3 by a
// Robbins-Monro recursion. Before the first estimate the covariance is the
// diagonal of the squared single-site scales and tau_i = 2.38/sqrt(d).
// Both freeze at the end of burn-in; the kernel is then symmetric, so the
// ratio is the posterior ratio. The last curve's shift and amplitudes follow
// from the sums, its offset and log scale too; a proposal that puts an
// amplitude, stored or derived, on or beyond -1 or 1, an older amplitude
// outside its histogram's range, the shift beyond its bound
// (Model::shiftbound) or a height term beyond the bounds of the height steps
// is rejected unevaluated. Each proposal changes one curve, and is evaluated
// as one.
struct Curvestep {
  int n;                      // free curves, N - 1
  int d;                      // curveblocksize()
  Blockcov cov;               // one block per free curve: the factors in use and their moments
  double* logscale;           // n: log tau_i
  double* x;                  // d scratch
  double* z;                  // d scratch
  double rmcount;             // proposals of each curve the recursion has seen
  std::uint64_t tried, took;  // proposals and acceptances of the stored iterations
};

// The size of each curve's block: its shift and K amplitudes, and with
// `heights` (kAmplitudeScale) its offset and log scale.
inline int curveblocksize(int K, bool heights) { return K + 1 + (heights ? 2 : 0); }

// The carried state of the steps: for each free curve its covariance (d*d)
// then its log scale, (N-1)(d*d + 1) values, d = curveblocksize(K, heights).
inline int curvestatelength(int N, int K, bool heights = false) {
  const int d = curveblocksize(K, heights);
  return (N > 1 ? N - 1 : 0) * (d * d + 1);
}

// Takes the arrays from R_alloc and sets the start: from `carried` (null:
// the single-site scales); a carried covariance that is not positive
// definite gives way to the diagonal, its log scale is kept.
void setupcurve(Sampler* s, Curvestep* cs, const double* carried);

// One step on each free curve in turn, 0..N-2; during burn-in (adapting)
// each moves its log scale.
void curveblock(Sampler* s, bool adapting);

// Clears the running moments; adds the current state of every free curve
// to them; takes new factors from them (each kept when its estimate is not
// positive definite).
void curvereset(Sampler* s);
void curveobserve(Sampler* s);
void curverefresh(Sampler* s);

// Writes the carried state (curvestatelength()) into out.
void curvecarry(const Sampler* s, double* out);

#endif  // BEXOLT_SAMPLER_CURVESTEP_H
