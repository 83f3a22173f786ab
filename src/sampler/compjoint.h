#ifndef BEXOLT_SAMPLER_COMPJOINT_H
#define BEXOLT_SAMPLER_COMPJOINT_H

#include "sampler/blockcov.h"

#include <cstdint>

struct Sampler;

// A joint step on each warp component's centre, ends and amplitude level.
// On many curves the slowest direction of the posterior can be one that
// moves a component's centre one way, both its ends the other way and
// every curve's amplitude by one common factor: each single-site step, the
// curve steps and the fixed-direction moves of whole components change only
// part of it, and the walk crosses it as one of 2N + 3K dimensions. For
// each component k the step proposes
//
//   (c, l, r)' = (c, l, r) + tau_k (L_k z)[0..2],
//   every stored amplitude a_{k,i}' = a_{k,i} e^u,  u = tau_k (L_k z)[3],
//
// with z four standard normals and L_k the lower Cholesky factor of a
// covariance of the component's burn-in states x = (c, l, r, rho), rho the
// log of the stored amplitudes' root mean square (which the step moves by
// exactly u), shrunk toward its diagonal as the joint curve steps shrink
// theirs. The log Jacobian of the scaling is (N - 1) u. Before the first
// estimate the covariance is the diagonal of the squared single-site scales
// of the centre and ends and 0.1^2 for rho, with tau_k = 2.38 / 2; log tau_k
// moves toward an acceptance of 0.3 by a Robbins-Monro recursion. Both
// freeze at the end of burn-in. A proposal outside the support (see
// insupport()) is rejected unevaluated; the others change every curve's
// warp and are evaluated as such.
constexpr int kJointSize = 4;

struct Compjoint {
  int K;
  Blockcov cov;               // one block of kJointSize per component
  double* logscale;           // K: log tau_k
  double x[kJointSize];       // scratch: a component's state
  double z[kJointSize];       // scratch: normals, then single-site scales
  double rmcount;             // proposals of each component the recursion has seen
  std::uint64_t tried, took;  // proposals and acceptances since the end of burn-in
};

// The carried state of the steps: for each component its covariance
// (kJointSize^2, row-major) then its log scale.
inline int compjointlength(int K) { return K * (kJointSize * kJointSize + 1); }

// Takes the arrays from R_alloc and sets the start: from `carried` (null:
// the single-site scales); a carried covariance that is not positive
// definite gives way to the diagonal, its log scale is kept.
void setupcompjoint(Sampler* s, Compjoint* cj, const double* carried);

// One step on each component, oldest first; during burn-in (adapting)
// each moves its log scale.
void compjointsweep(Sampler* s, bool adapting);

// Clears the running moments; adds the current state of every component;
// takes new factors from them (each kept when its estimate is not positive
// definite).
void compjointreset(Sampler* s);
void compjointobserve(Sampler* s);
void compjointrefresh(Sampler* s);

// Writes the carried state (compjointlength()) into out.
void compjointcarry(const Sampler* s, double* out);

#endif  // BEXOLT_SAMPLER_COMPJOINT_H
