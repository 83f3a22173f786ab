#include "numeric/fparith.h"  // first: no fused multiply-adds

#define R_NO_REMAP
#define STRICT_R_HEADERS
#include <R_ext/Error.h>

#include "bexolt.h"
#include "host/interface.h"
#include "host/pathentry.h"
#include "sampler/sampler.h"

// interfaceRC itself with the path named, so that the two paths differ in
// nothing but the evaluation. lposts must hold max(niter, 0) + 1 doubles.
extern "C" void interfacepathRC(double* tobs,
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
                                double* lposts) {
  if (*path != kPathReference && *path != kPathCached) {
    Rf_error("`path` must be 0 (likely() for every proposal) or 1 (cached), not %d.", *path);
  }
  runinterface(tobs, yobs, ncurve, npoint, niter, nsweep, nburn, nbump, vbumpstart, ncomp,
               priorsd, priortab, pnormtab, thetachain, shiftchain, vweightchain, vbumpchain,
               tunedscale, bestindex, static_cast<Path>(*path), lposts);
}
