#ifndef BEXOLT_HOST_PATHENTRY_H
#define BEXOLT_HOST_PATHENTRY_H

extern "C" {

// interfaceRC with a 20th argument naming how proposals are evaluated:
// *path = 0 runs the exported likely() for every proposal, 1 the cached
// evaluation that interfaceRC uses; and a 21st, lposts (niter + 1 doubles),
// receiving the log posterior of the starting state and of the state after
// each iteration. Both paths give the same chains and the same lposts; the
// entry exists to compare them side by side.
void interfacepathRC(double* tobs,
                     double* yobs,
                     int* ncurve,
                     int* npoint,
                     int* niter,
                     int* nsweep,
                     int* nburn,
                     int* nbump,
                     double* vbumpstart,
                     int* ncomp,
                     double* priorsd,
                     double* priortab,
                     double* pnormtab,
                     double* thetachain,
                     double* shiftchain,
                     double* vweightchain,
                     double* vbumpchain,
                     double* tunedscale,
                     int* bestindex,
                     int* path,
                     double* lposts);
}

#endif  // BEXOLT_HOST_PATHENTRY_H
