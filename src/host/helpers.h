#ifndef BEXOLT_HOST_HELPERS_H
#define BEXOLT_HOST_HELPERS_H

#include "bexolt.h"

// Warps n times of curve j in place as the log posterior does (shift, then
// the components in order, with curve j's amplitudes; the last curve's shift
// and amplitudes derived), or with inverse != 0 undoes that map. work holds
// 3K doubles.
void warpcurve(const double* theta, const double* shift, int N, int K, int j, int inverse,
               double* times, int n, double* work);

extern "C" {

// .C helper for the R front end: every curve's times (N*ntime,
// curve-major) through its fitted warp, or back with *inverse = 1.
void warptimesRC(double* times, int* ntime, int* ncurve, int* ncomp, double* theta, double* shift,
                 int* inverse, double* out);
}

#endif  // BEXOLT_HOST_HELPERS_H
