#include "numeric/fparith.h"  // first: no fused multiply-adds

#define R_NO_REMAP
#define STRICT_R_HEADERS
#include <R_ext/Error.h>

#include "host/helpers.h"
#include "host/rapi.h"
#include "host/setup.h"
#include "model/state.h"

#include <cstddef>

extern "C" void logpostRC(double* tobs, double* yobs, int* ncurve, int* npoint, int* ncomp,
                          int* nbump, double* priorsd, double* priortab, double* pnormtab,
                          int* nrow, double* thetachain, double* shiftchain,
                          double* vweightchain, double* vbumpchain, double* logpost) {
  const int N = *ncurve, T = *npoint, K = *ncomp, B = *nbump, M = *nrow;
  if (N < 1 || T < 2 || K < 1 || B < 0 || M < 0) {
    Rf_error("`logpostRC` needs ncurve >= 1, npoint >= 2, ncomp >= 1, nbump >= 0, nrow >= 0.");
  }
  double tmin, tmax, ymin, ymax;
  dataranges(tobs, yobs, N, T, &tmin, &tmax, &ymin, &ymax);
  const std::size_t P = static_cast<std::size_t>(N + 2) * K + 1;
  const std::size_t NT = static_cast<std::size_t>(N) * T;
  const PriorTables pt = prior_tables(priortab, K, N);
  double* shift = scratch<double>(N);
  double* warped = scratch<double>(NT);
  double* interp = scratch<double>(NT);
  double* work = scratch<double>(4 * static_cast<std::size_t>(K));
  for (int r = 0; r < M; ++r) {
    const std::size_t row = static_cast<std::size_t>(r);
    for (int i = 0; i < N - 1; ++i) shift[i] = shiftchain[row * (N - 1) + i];
    logpost[r] = likely(thetachain + row * P, vweightchain + row * B, vbumpchain + row * 3 * B,
                        B, shift, tobs, yobs, K, N, T, pt.cheight, pt.lheight, pt.rheight,
                        pt.aheight, pt.cedge, pt.ledge, pt.redge, pt.aedge, tmin, tmax, *priorsd,
                        warped, interp, work, work + K, work + 2 * K, work + 3 * K, pnormtab);
  }
}

void warpcurve(const double* theta, const double* shift, int N, int K, int j, int inverse,
               double* times, int n, double* work) {
  double* lw = work;
  double* rw = work + K;
  double* amp = work + 2 * K;
  for (int k = 0; k < K; ++k) {
    lw[k] = theta[centre_at(K, k)] - theta[left_at(K, k)];
    rw[k] = theta[right_at(K, k)] - theta[centre_at(K, k)];
    double sum = 0.0;
    for (int i = 0; i < N - 1; ++i) sum += theta[amp_at(K, N, k, i)];
    amp[k] = j < N - 1 ? theta[amp_at(K, N, k, j)] : -sum;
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
