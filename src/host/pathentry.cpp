#include "numeric/fparith.h"  // first: no fused multiply-adds

#define R_NO_REMAP
#define STRICT_R_HEADERS
#include <R_ext/Error.h>
#include <R_ext/Random.h>

#include "bexolt.h"
#include "host/limits.h"
#include "host/pathentry.h"
#include "host/setup.h"
#include "model/state.h"
#include "sampler/sampler.h"

// The same checks, set-up and generator handling as interfaceRC, so that the
// two paths differ in nothing but the evaluation. lposts must hold
// max(niter, 0) + 1 doubles.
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
  const CallArgs args = {tobs,       yobs,       *ncurve,      *npoint,    *niter,   *nsweep,
                         *nburn,     *nbump,     *ncomp,       vbumpstart, *priorsd, priortab,
                         thetachain, shiftchain, vweightchain, tunedscale};
  char msg[512];
  if (!checkcall(args, msg, sizeof msg)) Rf_error("%s", msg);

  const int N = args.N, T = args.T, K = args.K, B = args.B;
  Run run;
  setuprun(&run, tobs, yobs, N, T, K, B, thetachain, shiftchain, vweightchain, tunedscale);
  const PriorTables pt = prior_tables(priortab, K, N);

  GetRNGstate();
  amcmcpath(tobs, yobs, K, args.niter, args.nsweep, args.nburn, N, T, args.priorsd, run.thetascale,
            run.shift, run.theta, run.vweightscale, run.vweight, vbumpstart, run.vbumpscale, B,
            pt.cheight, pt.lheight, pt.rheight, pt.aheight, pt.cedge, pt.ledge, pt.redge, pt.aedge,
            run.tmin, run.tmax, run.ymin, run.ymax, pnormtab, thetachain, shiftchain, vweightchain,
            vbumpchain, tunedscale, bestindex, run.warped, run.interp, run.lwidth, run.rwidth,
            run.lastamp, run.curamp, run.ampsum, static_cast<Path>(*path), lposts);
  PutRNGstate();
}
