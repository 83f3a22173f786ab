#ifndef BEXOLT_SAMPLER_BLOCKCOV_H
#define BEXOLT_SAMPLER_BLOCKCOV_H

#include <cstddef>

// Proposal covariances of n blocks of d elements each, learned from a
// chain's own states: running means and centred cross products (Welford)
// of each block, and from them a covariance whose off-diagonal terms are
// shrunk toward 0 as by kBlockShrink states, every variance at least a
// hundredth of the element's single-site scale squared, and its lower
// Cholesky factor. The joint curve steps keep one block per curve, the
// joint steps of whole components one per component.
constexpr double kBlockShrink = 20.0;

struct Blockcov {
  int n, d;
  double* chol;      // n blocks of d*d row-major, lower triangle: the factors in use
  double* cov;       // n blocks of d*d: the covariances they were taken from
  double* mean;      // n blocks of d: running means of the observed states
  double* comoment;  // n blocks of d*d, lower triangle: running centred cross products
  double* work;      // d*d scratch of a refresh
  double* trial;     // d*d scratch of a refresh
  double* delta;     // d scratch of an observation
  double observed;   // states in the running moments
};

// Takes the arrays from R_alloc; the moments start cleared, the factors
// unset.
void setupblockcov(Blockcov* b, int n, int d);

// The offset of block i in the d*d arrays.
inline std::size_t blockat(const Blockcov* b, int i) {
  return static_cast<std::size_t>(i) * static_cast<std::size_t>(b->d * b->d);
}

// Clears the running moments.
void blockreset(Blockcov* b);

// One more state: blocknext() once, then blockobserve() with each block's
// d values x.
inline void blocknext(Blockcov* b) { b->observed += 1.0; }
void blockobserve(Blockcov* b, int i, const double* x);

// The diagonal of the squares of `scale` (d values) as block i's covariance,
// and its factor.
void blockdiagonal(Blockcov* b, int i, const double* scale);

// The state a run carries to the next: for each block its covariance (d*d,
// row-major) then the log scale of the step that uses it, (d*d + 1) per
// block. blocktake() reads block i's from `carried`, its log scale into
// *logscale; it returns false when the covariance is not positive definite,
// and the caller then starts the block from its diagonal. blockcarry()
// writes every block's, with the steps' n log scales.
bool blocktake(Blockcov* b, int i, const double* carried, double* logscale);
void blockcarry(const Blockcov* b, const double* logscale, double* out);

// A new covariance and factor of block i from its moments, with `scale` its
// d single-site scales; kept as it was (false) when the estimate is not
// positive definite or fewer than two states were observed.
bool blockrefresh(Blockcov* b, int i, const double* scale);

#endif  // BEXOLT_SAMPLER_BLOCKCOV_H
