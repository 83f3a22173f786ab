#include "numeric/fparith.h"  // first: no fused multiply-adds

#define R_NO_REMAP
#define STRICT_R_HEADERS
#include <R_ext/Error.h>

#include "host/helpers.h"
#include "host/rapi.h"
#include "host/setup.h"
#include "model/likely.h"
#include "model/state.h"

#include <cmath>
#include <cstddef>

void warpcurve(const double* theta, const double* shift, int N, int K, int j, int inverse,
               double* times, int n, double* work) {
  double* lw = work;
  double* rw = work + K;
  double* amp = work + 2 * K;
  widths(theta, K, lw, rw);
  if (j < N - 1) {
    for (int k = 0; k < K; ++k) amp[k] = theta[amp_at(K, N, k, j)];
  } else {
    lastamps(theta, K, N, amp);
  }
  double s = 0.0;
  if (j < N - 1) {
    s = shift[j];
  } else {
    for (int i = 0; i < N - 1; ++i) s = s - shift[i];
  }
  double* c = const_cast<double*>(theta);
  if (!inverse) {
    for (int i = 0; i < n; ++i) times[i] = times[i] + s;
    warp3(c, amp, lw, rw, times, n, N, K, 0, 0);
    return;
  }
  // The component with amplitude -a undoes the one with a; undo the last
  // component first, then the shift.
  for (int k = K - 1; k >= 0; --k) {
    double neg = -amp[k];
    warp3(c + k, &neg, lw + k, rw + k, times, n, N, 1, 0, 0);
  }
  for (int i = 0; i < n; ++i) times[i] = times[i] - s;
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
