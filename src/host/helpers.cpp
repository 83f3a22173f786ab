#include "numeric/fparith.h"  // first: no fused multiply-adds

#define R_NO_REMAP
#define STRICT_R_HEADERS
#include <R_ext/Error.h>

#include "host/helpers.h"
#include "host/rapi.h"
#include "host/setup.h"
#include "model/likely.h"
#include "model/state.h"
#include "model/warp.h"

#include <cmath>
#include <cstddef>

extern "C" void logpostRC(double* tobs, double* yobs, int* ncurve, int* npoint, int* ncomp,
                          int* nbump, double* priorsd, double* priortab, double* pnormtab,
                          int* nrow, double* thetachain, double* shiftchain, double* vweightchain,
                          double* vbumpchain, double* weight, double* logpost,
                          // amplitude terms
                          int* amplitude, int* logprior, int* exactsum) {
  const int N = *ncurve, T = *npoint, K = *ncomp, B = *nbump, M = *nrow;
  if (N < 1 || T < 2 || K < 1 || B < 0 || M < 0) {
    Rf_error("`logpostRC` needs ncurve >= 1, npoint >= 2, ncomp >= 1, nbump >= 0, nrow >= 0.");
  }
  if (!(std::isfinite(*weight) && *weight > 0)) {
    Rf_error("`weight` must be a finite positive number, not %g.", *weight);
  }
  if (*amplitude != kAmplitudeNone && *amplitude != kAmplitudeOffset) {
    Rf_error("`amplitude` must be 0 (none) or 1 (an offset per pair), not %d.", *amplitude);
  }
  if (*logprior != 0 && *logprior != 1) Rf_error("`logprior` must be 0 or 1, not %d.", *logprior);
  if (*exactsum != 0 && *exactsum != 1) Rf_error("`exactsum` must be 0 or 1, not %d.", *exactsum);
  Model md = callmodel(tobs, yobs, N, T, K, B, *priorsd, priortab, pnormtab);
  md.amplitude = *amplitude;
  md.logprior = *logprior == 1;
  md.exactsum = *exactsum == 1;
  const std::size_t P = static_cast<std::size_t>(N + 2) * K + 1;
  double* shift = scratch<double>(N);
  const Workspace ws = newworkspace(N, T, K);
  for (int r = 0; r < M; ++r) {
    const std::size_t row = static_cast<std::size_t>(r);
    for (int i = 0; i < N - 1; ++i) shift[i] = shiftchain[row * (N - 1) + i];
    logpost[r] = logposterior(md, thetachain + row * P, vweightchain + row * B,
                              vbumpchain + row * 3 * B, shift, ws, *weight);
  }
}

extern "C" void warptimesRC(double* times, int* ntime, int* ncurve, int* ncomp, double* theta,
                            double* shift, int* inverse, double* out) {
  const int n = *ntime, N = *ncurve, K = *ncomp;
  if (n < 0 || N < 1 || K < 1) Rf_error("`warptimesRC` needs ntime >= 0, ncurve >= 1, ncomp >= 1.");
  double* work = scratch<double>(3 * static_cast<std::size_t>(K));
  for (int j = 0; j < N; ++j) {
    double* o = out + static_cast<std::size_t>(j) * n;
    const double* t = times + static_cast<std::size_t>(j) * n;
    for (int i = 0; i < n; ++i) o[i] = t[i];
    warpcurve(theta, shift, N, K, j, *inverse, o, n, work);
  }
}
