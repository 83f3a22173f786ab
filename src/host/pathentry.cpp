/*
 * Provides two C entry points for R's .C interface, where every argument arrives as a pointer,
 * scalars included. Each reads its options first, so a bad one raises its R error before the run
 * starts, then gathers sizes and arrays into a CallArgs and hands both to runinterface. They
 * differ only in how many options the caller supplies.
 */
#include "numeric/fparith.h"  // first: no fused multiply-adds

#define R_NO_REMAP
#define STRICT_R_HEADERS
#include <R_ext/Error.h>

#include "bexolt.h"
#include "host/interface.h"
#include "host/pathentry.h"
#include "sampler/sampler.h"

extern "C" void interfacepathRC(double* tobs, double* yobs, int* ncurve, int* npoint, int* niter,
                                int* nsweep, int* nburn, int* nbump, double* vbumpstart, int* ncomp,
                                double* priorsd, double* priortab, double* pnormtab,
                                double* thetachain, double* shiftchain, double* vweightchain,
                                double* vbumpchain, double* tunedscale, int* bestindex, int* path,
                                double* lposts) {
  const double one = 1.0;
  const int single = 1, none = 0;
  // readoptions takes pointers, so the fixed weight, thread count and zero flags need locals to
  // point at. Leaving out the trailing arguments keeps the walk off and nothing carried.
  const EntryOptions opt = readoptions(path, lposts, &one, &single, &none, &none);
  // Filled by position, so the order must follow the struct, not the parameter list: ncomp comes
  // before vbumpstart here. Two swapped int sizes would still compile.
  const CallArgs args = {tobs,       yobs,       *ncurve,      *npoint,    *niter,   *nsweep,
                         *nburn,     *nbump,     *ncomp,       vbumpstart, *priorsd, priortab,
                         thetachain, shiftchain, vweightchain, tunedscale};
  runinterface(args, pnormtab, vbumpchain, bestindex, opt);
}

// The .C interface matches arguments by position, so this order is a contract with the R caller.
extern "C" void interfaceoptRC(double* tobs, double* yobs, int* ncurve, int* npoint, int* niter,
                               int* nsweep, int* nburn, int* nbump, double* vbumpstart, int* ncomp,
                               double* priorsd, double* priortab, double* pnormtab,
                               double* thetachain, double* shiftchain, double* vweightchain,
                               double* vbumpchain, double* tunedscale, int* bestindex, int* path,
                               double* lposts, double* weight, int* threads, int* progress,
                               int* adaptshift, int* mvsteps, int* mvonly, double* shiftscales,
                               double* mvcov, double* mvscale, int* carried, double* accrate,
                               int* exactq, int* freeolder, int* compmoves, double* compscales,
                               // amplitude terms
                               int* amplitude, int* logprior, int* exactsum) {
  // Also positional, with neighbouring members of the same pointer type, so a swap would go
  // unnoticed by the compiler.
  const Trailing more = {mvsteps,    mvonly,    shiftscales, mvcov,     mvscale,
                         carried,    accrate,   exactq,      freeolder, compmoves,
                         compscales, amplitude, logprior,    exactsum};
  // The curve and component counts go along because array lengths depend on them: N = 4 and K = 2
  // give P = 13, d = 16 and 256 elements in mvcov.
  const EntryOptions opt =
      readoptions(path, lposts, weight, threads, progress, adaptshift, &more, *ncurve, *ncomp);
  const CallArgs args = {tobs,       yobs,       *ncurve,      *npoint,    *niter,   *nsweep,
                         *nburn,     *nbump,     *ncomp,       vbumpstart, *priorsd, priortab,
                         thetachain, shiftchain, vweightchain, tunedscale};
  runinterface(args, pnormtab, vbumpchain, bestindex, opt);
}
