/*
 * Learns one d by d covariance for each of n blocks from the states it is shown, and keeps a
 * Cholesky factor beside each. Setup comes first; a block's covariance then starts from a diagonal
 * or a carried matrix. Observations gather in the means and comoments, which a refresh turns into
 * a new covariance and factor. The blocks share one observation count and the scratch arrays, so
 * they are handled one at a time.
 */
#include "numeric/fparith.h"  // first: no fused multiply-adds

#include "sampler/blockcov.h"

#include "host/rapi.h"
#include "sampler/mvmove.h"  // cholesky()

void setupblockcov(Blockcov* b, int n, int d) {
  const std::size_t nn = static_cast<std::size_t>(n > 0 ? n : 0);
  const std::size_t dd = static_cast<std::size_t>(d) * static_cast<std::size_t>(d);
  b->n = n;
  b->d = d;
  b->chol = scratch<double>(nn * dd);
  b->cov = scratch<double>(nn * dd);
  b->mean = scratch<double>(nn * static_cast<std::size_t>(d));
  b->comoment = scratch<double>(nn * dd);
  b->work = scratch<double>(dd);
  b->trial = scratch<double>(dd);
  b->delta = scratch<double>(static_cast<std::size_t>(d));
  b->observed = 0.0;
}

// Forgets the observations only: cov and chol stay in force until the next successful refresh.
void blockreset(Blockcov* b) {
  const std::size_t nn = static_cast<std::size_t>(b->n > 0 ? b->n : 0);
  const std::size_t d = static_cast<std::size_t>(b->d);
  b->observed = 0.0;
  for (std::size_t e = 0; e < nn * d; ++e) b->mean[e] = 0.0;
  for (std::size_t e = 0; e < nn * d * d; ++e) b->comoment[e] = 0.0;
}

// Reads the shared count without raising it, so observed must already include this state: at 1 the
// mean becomes x and the comoment gains nothing.
void blockobserve(Blockcov* b, int i, const double* x) {
  const int d = b->d;
  const double n = b->observed;
  double* mean = b->mean + static_cast<std::size_t>(i) * d;
  double* co = b->comoment + blockat(b, i);
  // Welford: the deviation from the old mean times the deviation from the
  // new one.
  for (int j = 0; j < d; ++j) {
    const double delta = x[j] - mean[j];
    b->delta[j] = delta;
    mean[j] += delta / n;
  }
  // A second loop, because it needs every mean already updated. Only the lower triangle is kept.
  for (int j = 0; j < d; ++j) {
    for (int k = 0; k <= j; ++k) co[j * d + k] += b->delta[j] * (x[k] - mean[k]);
  }
}

void blockdiagonal(Blockcov* b, int i, const double* scale) {
  const int d = b->d;
  double* c = b->cov + blockat(b, i);
  for (int e = 0; e < d * d; ++e) c[e] = 0.0;
  for (int j = 0; j < d; ++j) c[j * d + j] = scale[j] * scale[j];
  cholesky(c, d, b->chol + blockat(b, i));
}

bool blocktake(Blockcov* b, int i, const double* carried, double* logscale) {
  const std::size_t dd = static_cast<std::size_t>(b->d) * static_cast<std::size_t>(b->d);
  // Each block takes d*d + 1 numbers, its matrix and then its log scale: with d = 3, block 1
  // starts at 10 and its log scale is at 19.
  const double* from = carried + static_cast<std::size_t>(i) * (dd + 1);
  double* c = b->cov + blockat(b, i);
  for (std::size_t e = 0; e < dd; ++e) c[e] = from[e];
  *logscale = from[dd];
  return cholesky(c, b->d, b->chol + blockat(b, i));
}

void blockcarry(const Blockcov* b, const double* logscale, double* out) {
  const std::size_t dd = static_cast<std::size_t>(b->d) * static_cast<std::size_t>(b->d);
  for (int i = 0; i < b->n; ++i) {
    double* to = out + static_cast<std::size_t>(i) * (dd + 1);
    const double* c = b->cov + blockat(b, i);
    for (std::size_t e = 0; e < dd; ++e) to[e] = c[e];
    to[dd] = logscale[i];
  }
}

bool blockrefresh(Blockcov* b, int i, const double* scale) {
  const int d = b->d;
  const double n = b->observed;
  if (n < 2) return false;
  // Shrinks the covariances but not the variances: w is one half when n equals kBlockShrink and
  // nears 1 as n grows.
  const double w = n / (n + kBlockShrink);
  const double* co = b->comoment + blockat(b, i);
  double* a = b->work;
  for (int j = 0; j < d; ++j) {
    for (int k = 0; k <= j; ++k) {
      const double sample = co[j * d + k] / (n - 1);
      const double c = j == k ? sample : w * sample;
      a[j * d + k] = c;
      a[k * d + j] = c;
    }
    // A variance never below a hundredth of the element's single-site
    // scale, so that an element that has not moved keeps a positive one.
    const double floor = 0.01 * scale[j];
    double& v = a[j * d + j];
    if (v < floor * floor) v = floor * floor;
  }
  // Factored into trial first, so a failure leaves the block's old covariance and factor as a
  // matching pair.
  if (!cholesky(a, d, b->trial)) return false;
  const std::size_t at = blockat(b, i);
  for (int e = 0; e < d * d; ++e) {
    b->cov[at + e] = a[e];
    b->chol[at + e] = b->trial[e];
  }
  return true;
}
