#ifndef BEXOLT_HOST_RUN_H
#define BEXOLT_HOST_RUN_H

#define R_NO_REMAP
#define STRICT_R_HEADERS
#include <Rinternals.h>

// One run of the sampler, called by R through .Call:
//   data:    ncurve, npoint, ncomp, nbump, priorsd, tobs and yobs (N*T,
//            curve-major), priortab (29K(N+2)), and optionally observed
//            (N*T flags, FALSE where a value is missing and left out of
//            the pair sums; absent or all TRUE: every point observed);
//   start:   vbump (3B); then either a full state of K components (theta,
//            shift, vweight, thetascale, vbumpscale, vweightscale) or, with
//            K > 1 and no theta, `older`, the state of K-1 components
//            (theta, shift, vweight, scale) to which the data-derived newest
//            component is added; and `adapt`, the adaptation state an earlier
//            run ended with (shift, mvcov, mvscale, comp, curve, and under
//            amplitude 2 offset and logscale, the height terms' scales; each
//            may be absent); under amplitude 2 also offset and logscale, the
//            N-1 free height terms to start from (absent: 0);
//   options: a named list of the options in host/options.cpp (niter, nburn
//            and nsweep required, the others neutral when absent).
// Returns a named list: the chains theta, shift, vweight and vbump (M x width
// matrices), tunedscale (NULL when no row was stored), bestindex, adapt (the
// adaptation state the run ends with, as `start$adapt` takes it), accrate,
// lposts (NULL unless asked for), options (every option as the run took
// it) and, under amplitude 2, offset and logscale (M x N chains, the last
// column derived; NULL otherwise). With every option neutral the chains are
// interfaceRC's.
extern "C" SEXP runRC(SEXP data, SEXP start, SEXP options);

// The log posterior of each of M stored states: `data` as runRC() takes it,
// `draws` the chains theta, shift, vweight and vbump as M x width matrices
// (under amplitude 2 also offset and logscale, M x N),
// `options` the weight on the log-likelihood and the model's options by name
// (the others are accepted and ignored). The ranges come from the data as in
// a run.
extern "C" SEXP logpostRC(SEXP data, SEXP draws, SEXP options);

#endif  // BEXOLT_HOST_RUN_H
