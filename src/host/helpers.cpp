/*
 * Copies each curve's times into the output and hands that copy to warpcurve(), with one scratch
 * block serving all curves in turn.
 */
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

extern "C" void warptimesRC(double* times, int* ntime, int* ncurve, int* ncomp, double* theta,
                            double* shift, int* inverse, double* out) {
  const int n = *ntime, N = *ncurve, K = *ncomp;
  // Rf_error() does not return, so no negative count reaches the size_t casts below, where it
  // would become a huge size.
  if (n < 0 || N < 1 || K < 1) Rf_error("`warptimesRC` needs ntime >= 0, ncurve >= 1, ncomp >= 1.");
  double* work = scratch<double>(3 * static_cast<std::size_t>(K));
  for (int j = 0; j < N; ++j) {
    // With n = 5, curve 2 starts at element 10.
    double* o = out + static_cast<std::size_t>(j) * n;
    const double* t = times + static_cast<std::size_t>(j) * n;
    for (int i = 0; i < n; ++i) o[i] = t[i];
    warpcurve(theta, shift, N, K, j, *inverse, o, n, work);
  }
}
