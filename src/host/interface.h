#ifndef BEXOLT_HOST_INTERFACE_H
#define BEXOLT_HOST_INTERFACE_H

#include "sampler/sampler.h"

// interfaceRC's checks, set-up and run with the evaluation path named;
// lposts, when not null, receives max(niter, 0) + 1 log posteriors: the
// starting state's and the state's after every iteration.
void runinterface(double* tobs, double* yobs, int* ncurve, int* npoint, int* niter, int* nsweep,
                  int* nburn, int* nbump, double* vbumpstart, int* ncomp, double* priorsd,
                  double* priortab, double* pnormtab, double* thetachain, double* shiftchain,
                  double* vweightchain, double* vbumpchain, double* tunedscale, int* bestindex,
                  Path path, double* lposts);

#endif  // BEXOLT_HOST_INTERFACE_H
