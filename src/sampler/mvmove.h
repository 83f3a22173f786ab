#ifndef BEXOLT_SAMPLER_MVMOVE_H
#define BEXOLT_SAMPLER_MVMOVE_H

#include "sampler/sampler.h"

#include <cstdint>

// The multivariate random walk. Its state vector x holds theta (every
// component's centre, left and right end, the stored amplitudes, and log
// sigma) and then the N-1 free shifts: d = P + N - 1 values; with the
// height terms sampled (kAmplitudeScale) also the N-1 free offsets and the
// N-1 free log scales, d = P + 3(N - 1). A proposal is
//
//   x' = x + tau L z,
//
// with z standard normal, L the lower Cholesky factor of a covariance
// estimated from the chain's own burn-in (adaptive Metropolis, Haario,
// Saksman and Tamminen 2001), and log tau moved by a Robbins-Monro
// recursion toward an acceptance rate of 0.234 (as in Vihola 2012 and
// Andrieu and Thoms 2008). Both freeze at the end of burn-in, so the stored
// draws come from a fixed, symmetric kernel: the ratio is the posterior
// ratio, and a proposal outside the support is rejected without an
// evaluation.
//
// Screened (delayed acceptance, Christen and Fox 2005): a proposal is first
// judged by the Gaussian whose covariance is the walk's own and whose centre
// is the mean of the burn-in states it was taken from, tempered to four
// times that covariance: log g(x) = -|L^-1 (x - centre)|^2 / 8, O(d^2) work. Only
// a proposal that passes is evaluated, and it is then accepted with the
// ratio of the posterior ratio to the Gaussian's. With one uniform u: pass
// when log u < R_g, accept when log u - min(0, R_g) < R - R_g (u over the
// first stage's acceptance is again uniform). The kernel keeps the posterior for
// any fixed Gaussian, and both the factor and the centre freeze at the end
// of burn-in. A proposal costs the same draws either way; it saves the
// evaluations of the proposals the Gaussian turns down. The centre is not
// carried: a run whose burn-in takes no factor from its own states (with
// no burn-in, say) runs unscreened.
struct Mvmove {
  int d;
  int steps;                  // proposals per sweep, after the single-site blocks
  bool only;                  // after the warm-up, the single-site warp and sigma blocks stop
  double* chol;               // d*d row-major, lower triangle: the factor in use
  double* cov;                // d*d row-major: the covariance the factor was taken from
  double* mean;               // d: running mean of the observed burn-in states
  double* comoment;           // d*d row-major, lower triangle: running centred cross products
  double* base;               // d*d: the carried covariance (see mvreset()) shrunk toward, or null
  bool carried;               // base is a covariance carried from an earlier run
  double baseweight;          // the states it stands for
  double* work;               // d*d: scratch of a refresh, the candidate covariance
  double* trial;              // d*d: scratch of a refresh, the candidate factor
  double* x;                  // d: scratch, a state as one vector
  double* z;                  // d: scratch normals
  bool screen;                // proposals are screened by the Gaussian (see above)
  bool centred;               // centre holds the mean the factor was taken with
  double* centre;             // d: the Gaussian's centre
  double* u;                  // d: scratch, L^-1 (x - centre) of the current state
  double logscale;            // log tau
  double observed;            // states in the running moments
  double rmcount;             // proposals the recursion has seen in this run
  std::uint64_t tried, took;  // proposals and acceptances since the end of burn-in
  std::uint64_t passed;       // of those tried, the ones the screen passed (0 unscreened)
};

// The lower Cholesky factor of a (d*d, row-major) into L (its upper
// triangle zeroed); false when a pivot is not positive, L then undefined.
bool cholesky(const double* a, int d, double* L);

// Takes the walk's arrays from R_alloc and sets its start; s must be set up.
// With `screen` the proposals are screened once a factor has been taken from
// the run's own states (mvrefresh()).
void setupmv(Sampler* s, Mvmove* mv, const MvStart& start, int steps, bool only,
             bool screen = false);

// One proposal of the walk; during burn-in (adapting) it moves log tau.
void mvstep(Sampler* s, bool adapting);

// Clears the running moments. Before that, a carried covariance that gives
// some element more than ten times the variance of the chain's own states
// in them (at least 50) is replaced by those states' covariance, which the
// estimate is then shrunk toward.
void mvreset(Sampler* s);

// Adds the current state to the running moments (a burn-in iteration).
void mvobserve(Sampler* s);

// Takes a new factor from the running moments, shrunk toward a carried
// covariance weighted as max(100, d) states, or, without one, with its
// covariances shrunk toward zero as by 20 states; keeps the old factor
// when the estimate is not positive definite.
void mvrefresh(Sampler* s);

#endif  // BEXOLT_SAMPLER_MVMOVE_H
