#ifndef BEXOLT_HOST_PATHENTRY_H
#define BEXOLT_HOST_PATHENTRY_H

extern "C" {

// interfaceRC with a 20th argument naming how proposals are evaluated:
// *path = 0 runs the exported likely() for every proposal, 1 the cached
// evaluation that interfaceRC uses; and a 21st, lposts (niter + 1 doubles),
// receiving the log posterior of the starting state and of the state after
// each iteration. Both paths give the same chains and the same lposts; the
// entry exists to compare them side by side.
void interfacepathRC(double* tobs, double* yobs, int* ncurve, int* npoint, int* niter, int* nsweep,
                     int* nburn, int* nbump, double* vbumpstart, int* ncomp, double* priorsd,
                     double* priortab, double* pnormtab, double* thetachain, double* shiftchain,
                     double* vweightchain, double* vbumpchain, double* tunedscale, int* bestindex,
                     int* path, double* lposts);

// interfacepathRC with three more: *weight (finite, > 0) multiplies the
// log-likelihood, the priors unweighted; *threads (1 to 1024) splits the
// evaluations that touch every pair over that many threads, with the same
// doubles for every count; *progress > 0 calls the function set by
// progressRC() after every that many iterations and after the last, in
// place of the console line; *adaptshift = 1 lets each shift's proposal scale
// adapt during burn-in like the others' (0: the fixed scale). With weight 1,
// one thread, progress 0 and adaptshift 0 the run is interfacepathRC's.
// Then the multivariate random walk: *mvsteps proposals after each sweep
// (0: none), *mvonly = 1 stops the single-site warp and sigma blocks after
// the first half of burn-in; shiftscales (N-1), mvcov (d*d, d = P + N - 1)
// and mvscale (1) receive the shifts' scales, the walk's covariance and its
// log scale at the end of the run, and carry a start in where *carried says
// (bit 0: mvcov and mvscale, bit 1: shiftscales); accrate (2N+5) receives
// the acceptance rates of the stored iterations; *exactq = 1 gives every
// truncated-normal draw the Hastings correction of the density it is drawn
// from instead of the normal table's; *freeolder = 1 moves the older
// components element by element with scales of their own instead of by
// the joint move; *compmoves = 1 also moves every component as a whole
// after each sweep (translated, widened, its amplitudes scaled), 2 also
// resizes each side with the amplitudes at their heights, 3 also relocates
// each component, 4 also slides each centre with each end, and compscales
// (3K, 5K from 2, 7K from 4) receives those moves' log scales and carries a
// start in where bit 2 of *carried says. Then *amplitude: 0 compares raw
// values, 1 integrates an offset per ordered pair of curves out of the pair's likelihood. Last,
// *logprior = 1 forms the log prior as the sum of the factors' log densities
// (0: the log of their product, which overflows with many curves over a
// short time range); *exactsum = 1 totals the pair terms of the
// log-likelihood exactly, so that the total does not depend on their order
// and a one-curve step updates it from the pairs it changes (0: added in
// pair order). With *mvsteps, *carried, *exactq, *freeolder, *compmoves,
// *amplitude, *logprior and *exactsum 0 the chains are those of the options
// before them.
void interfaceoptRC(double* tobs, double* yobs, int* ncurve, int* npoint, int* niter, int* nsweep,
                    int* nburn, int* nbump, double* vbumpstart, int* ncomp, double* priorsd,
                    double* priortab, double* pnormtab, double* thetachain, double* shiftchain,
                    double* vweightchain, double* vbumpchain, double* tunedscale, int* bestindex,
                    int* path, double* lposts, double* weight, int* threads, int* progress,
                    int* adaptshift, int* mvsteps, int* mvonly, double* shiftscales, double* mvcov,
                    double* mvscale, int* carried, double* accrate, int* exactq, int* freeolder,
                    int* compmoves, double* compscales,
                    // amplitude terms
                    int* amplitude, int* logprior, int* exactsum);
}

#endif  // BEXOLT_HOST_PATHENTRY_H
