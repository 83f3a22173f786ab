#ifndef BEXOLT_HOST_HELPERS_H
#define BEXOLT_HOST_HELPERS_H

#include "bexolt.h"

extern "C" {

// .C helper for the R front end: every curve's times (N*ntime,
// curve-major) through its fitted warp, or back with *inverse = 1.
void warptimesRC(double* times, int* ntime, int* ncurve, int* ncomp, double* theta, double* shift,
                 int* inverse, double* out);
}

#endif  // BEXOLT_HOST_HELPERS_H
