#ifndef BEXOLT_HOST_HELPERS_H
#define BEXOLT_HOST_HELPERS_H

#include "bexolt.h"

extern "C" {

// .C helpers for the R front end. logpostRC: the log posterior of each of
// nrow stored rows (theta, free shifts, weights, bumps), ranges from the data
// as in a run, the log-likelihood weighted by *weight, with the amplitude
// terms *amplitude (0: none, 1: an offset per pair integrated out), the prior
// as the sum of its log densities when *logprior is 1 (0: the log of the
// product), the pair terms totalled exactly when *exactsum is 1. warptimesRC: every curve's
// times (N*ntime, curve-major) through its fitted warp, or back with *inverse = 1.
void logpostRC(double* tobs, double* yobs, int* ncurve, int* npoint, int* ncomp, int* nbump,
               double* priorsd, double* priortab, double* pnormtab, int* nrow, double* thetachain,
               double* shiftchain, double* vweightchain, double* vbumpchain, double* weight,
               double* logpost,
               // amplitude terms
               int* amplitude, int* logprior, int* exactsum);
void warptimesRC(double* times, int* ntime, int* ncurve, int* ncomp, double* theta, double* shift,
                 int* inverse, double* out);
}

#endif  // BEXOLT_HOST_HELPERS_H
