#include "numeric/fparith.h"  // first: no fused multiply-adds

#define R_NO_REMAP
#define STRICT_R_HEADERS
#include <R_ext/Error.h>
#include <R_ext/Random.h>

#include "bexolt.h"
#include "host/interface.h"
#include "host/limits.h"
#include "host/setup.h"
#include "host/rapi.h"
#include "model/state.h"

#include <cmath>
#include <cstddef>

namespace {

// A start whose log posterior is NaN or +Inf leaves every chain where it
// started (each ratio is NaN or -Inf): the product of the prior densities
// has overflowed (many curves over a short time range, a tiny priorsd) or
// the noise variance is zero. So does 0.0 or -Inf at the data-derived start
// of a first run, which sits at the prior's mode: the product underflows
// there and so everywhere near it. A caller's own state may legitimately
// start at zero prior density and move off it; only NaN and +Inf are
// declined then.
void checkstart(double* theta, double* vweight, double* vbump, const double* shift, double* tobs,
                double* yobs, const CallArgs& a, const PriorTables& pt, double tmin, double tmax,
                double ymin, double ymax, double* pnormtab, double* warped, double* interp,
                bool atmode) {
  const int N = a.N, K = a.K;
  double* shiftn = scratch<double>(N);
  for (int i = 0; i < N - 1; ++i) shiftn[i] = shift[i];
  double* work = scratch<double>(4 * static_cast<std::size_t>(K));
  const double lp = likely(theta, vweight, vbump, a.B, shiftn, tobs, yobs, K, N, a.T, pt.cheight,
                           pt.lheight, pt.rheight, pt.aheight, pt.cedge, pt.ledge, pt.redge,
                           pt.aedge, tmin, tmax, a.priorsd, warped, interp, work, work + K,
                           work + 2 * K, work + 3 * K, pnormtab);
  const bool stuck = std::isnan(lp) || lp == INFINITY || (atmode && (lp == 0.0 || lp == -INFINITY));
  if (!stuck) return;
  if (N >= 2 && !(ymax - ymin > 0)) {
    Rf_error("`yobs` must vary over the first N-1 curves: their value range is 0, and the "
             "noise level is bounded by it.");
  }
  if (std::isnan(lp)) {
    Rf_error("The starting state has an undefined log posterior (NaN), so the sampler could "
             "never move: values over a range of %g, times over a range of %g and `priorsd` = "
             "%g are too large or too small for the model's arithmetic. Rescale the values and "
             "times to a range of a few units.",
             ymax - ymin, tmax - tmin, a.priorsd);
  }
  Rf_error("The starting state has log posterior %g, so the sampler could never move: with "
           "`ncurve` = %d over a time range of %g and `priorsd` = %g the product of the prior "
           "densities leaves the range of doubles. Rescale the times to a range of a few units, "
           "fit fewer curves or change `priorsd`.",
           lp, N, tmax - tmin, a.priorsd);
}

}  // namespace

void runinterface(double* tobs, double* yobs, int* ncurve, int* npoint, int* niter, int* nsweep,
                  int* nburn, int* nbump, double* vbumpstart, int* ncomp, double* priorsd,
                  double* priortab, double* pnormtab, double* thetachain, double* shiftchain,
                  double* vweightchain, double* vbumpchain, double* tunedscale, int* bestindex,
                  Path path, double* lposts) {
  const CallArgs args = {tobs,   yobs,   *ncurve,    *npoint,  *niter,      *nsweep,
                         *nburn, *nbump, *ncomp,     vbumpstart, *priorsd,   priortab,
                         thetachain, shiftchain, vweightchain, tunedscale};
  char msg[512];
  if (!checkcall(args, msg, sizeof msg)) Rf_error("%s", msg);

  const int N = args.N, T = args.T, K = args.K, B = args.B;
  Run run;
  setuprun(&run, tobs, yobs, N, T, K, B, thetachain, shiftchain, vweightchain, tunedscale);
  const PriorTables pt = prior_tables(priortab, K, N);
  checkstart(run.theta, run.vweight, vbumpstart, run.shift, tobs, yobs, args, pt, run.tmin,
             run.tmax, run.ymin, run.ymax, pnormtab, run.warped, run.interp, K == 1);

  GetRNGstate();
  amcmcpath(tobs, yobs, K, args.niter, args.nsweep, args.nburn, N, T, args.priorsd,
            run.thetascale, run.shift, run.theta, run.vweightscale, run.vweight, vbumpstart,
            run.vbumpscale, B, pt.cheight, pt.lheight, pt.rheight, pt.aheight, pt.cedge,
            pt.ledge, pt.redge, pt.aedge, run.tmin, run.tmax, run.ymin, run.ymax, pnormtab,
            thetachain, shiftchain, vweightchain, vbumpchain, tunedscale, bestindex, run.warped,
            run.interp, run.lwidth, run.rwidth, run.lastamp, run.curamp, run.ampsum, path,
            lposts);
  PutRNGstate();
}

extern "C" void interfaceRC(double* tobs, double* yobs, int* ncurve, int* npoint, int* niter,
                            int* nsweep, int* nburn, int* nbump, double* vbumpstart, int* ncomp,
                            double* priorsd, double* priortab, double* pnormtab,
                            double* thetachain, double* shiftchain, double* vweightchain,
                            double* vbumpchain, double* tunedscale, int* bestindex) {
  runinterface(tobs, yobs, ncurve, npoint, niter, nsweep, nburn, nbump, vbumpstart, ncomp,
               priorsd, priortab, pnormtab, thetachain, shiftchain, vweightchain, vbumpchain,
               tunedscale, bestindex, kPathCached, nullptr);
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
  checkstart(theta, vweight, vbumpstart, shift, tobs, yobs, args, pt, tmin, tmax, ymin, ymax,
             pnormtab, warped, interp, false);

  GetRNGstate();
  amcmc(tobs, yobs, K, args.niter, args.nsweep, args.nburn, N, T, args.priorsd, thetascale,
        shift, theta, vweightscale, vweight, vbumpstart, vbumpscale, B, pt.cheight, pt.lheight,
        pt.rheight, pt.aheight, pt.cedge, pt.ledge, pt.redge, pt.aedge, tmin, tmax, ymin, ymax,
        pnormtab, thetachain, shiftchain, vweightchain, vbumpchain, tunedscale, bestindex,
        warped, interp, work, work + K, work + 2 * K, work + 3 * K, work + 4 * K);
  PutRNGstate();
}
