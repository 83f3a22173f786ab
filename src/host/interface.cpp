#include "numeric/fparith.h"  // first: no fused multiply-adds

#define R_NO_REMAP
#define STRICT_R_HEADERS
#include <R_ext/Error.h>
#include <R_ext/Random.h>

#include "bexolt.h"
#include "host/limits.h"
#include "host/setup.h"
#include "host/rapi.h"
#include "model/state.h"

#include <cstddef>

extern "C" void interfaceRC(double* tobs, double* yobs, int* ncurve, int* npoint, int* niter,
                            int* nsweep, int* nburn, int* nbump, double* vbumpstart, int* ncomp,
                            double* priorsd, double* priortab, double* pnormtab,
                            double* thetachain, double* shiftchain, double* vweightchain,
                            double* vbumpchain, double* tunedscale, int* bestindex) {
  const CallArgs args = {tobs,   yobs,   *ncurve,    *npoint,  *niter,      *nsweep,
                         *nburn, *nbump, *ncomp,     vbumpstart, *priorsd,   priortab,
                         thetachain, shiftchain, vweightchain, tunedscale};
  char msg[512];
  if (!checkcall(args, msg, sizeof msg)) Rf_error("%s", msg);

  const int N = args.N, T = args.T, K = args.K, B = args.B;
  Run run;
  setuprun(&run, tobs, yobs, N, T, K, B, thetachain, shiftchain, vweightchain, tunedscale);
  const PriorTables pt = prior_tables(priortab, K, N);

  GetRNGstate();
  amcmc(tobs, yobs, K, args.niter, args.nsweep, args.nburn, N, T, args.priorsd, run.thetascale,
        run.shift, run.theta, run.vweightscale, run.vweight, vbumpstart, run.vbumpscale, B,
        pt.cheight, pt.lheight, pt.rheight, pt.aheight, pt.cedge, pt.ledge, pt.redge, pt.aedge,
        run.tmin, run.tmax, run.ymin, run.ymax, pnormtab, thetachain, shiftchain, vweightchain,
        vbumpchain, tunedscale, bestindex, run.warped, run.interp, run.lwidth, run.rwidth,
        run.lastamp, run.curamp, run.ampsum);
  PutRNGstate();
}

extern "C" void continueRC(double* tobs, double* yobs, int* ncurve, int* npoint, int* niter,
                           int* nsweep, int* nburn, int* nbump, double* vbumpstart, int* ncomp,
                           double* priorsd, double* priortab, double* pnormtab, double* theta,
                           double* shift, double* vweight, double* thetascale,
                           double* vbumpscale, double* vweightscale, double* thetachain,
                           double* shiftchain, double* vweightchain, double* vbumpchain,
                           double* tunedscale, int* bestindex) {
  const CallArgs args = {tobs,   yobs,   *ncurve,    *npoint,  *niter,      *nsweep,
                         *nburn, *nbump, *ncomp,     vbumpstart, *priorsd,   priortab,
                         theta,  shift,  vweight,    thetascale};
  char msg[512];
  if (!checkcontinue(args, theta, shift, vweight, thetascale, vbumpscale, vweightscale, msg,
                     sizeof msg)) {
    Rf_error("%s", msg);
  }
  const int N = args.N, T = args.T, K = args.K, B = args.B;
  const std::size_t NT = static_cast<std::size_t>(N) * T;
  double tmin, tmax, ymin, ymax;
  dataranges(tobs, yobs, N, T, &tmin, &tmax, &ymin, &ymax);
  const PriorTables pt = prior_tables(priortab, K, N);
  double* warped = scratch<double>(NT);
  double* interp = scratch<double>(NT);
  double* work = scratch<double>(5 * static_cast<std::size_t>(K));

  GetRNGstate();
  amcmc(tobs, yobs, K, args.niter, args.nsweep, args.nburn, N, T, args.priorsd, thetascale,
        shift, theta, vweightscale, vweight, vbumpstart, vbumpscale, B, pt.cheight, pt.lheight,
        pt.rheight, pt.aheight, pt.cedge, pt.ledge, pt.redge, pt.aedge, tmin, tmax, ymin, ymax,
        pnormtab, thetachain, shiftchain, vweightchain, vbumpchain, tunedscale, bestindex,
        warped, interp, work, work + K, work + 2 * K, work + 3 * K, work + 4 * K);
  PutRNGstate();
}
