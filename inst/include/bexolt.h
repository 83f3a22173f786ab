/* bexolt: Bayesian time warping of curves.
 *
 * Exported routines of the bexolt library, with C linkage and plain names.
 * Notation: N curves, T points per curve, K warp components, B variance bumps,
 * P = (N+2)K+1 the length of theta. Curve-major arrays hold point i of curve j
 * at j*T + i. theta holds the K centres, the K left ends, the K right ends, the
 * amplitudes component-major (N-1 per component; the last curve's amplitude is
 * minus their sum) and the noise standard deviation last. All arrays belong to
 * the caller; nothing here allocates except through R_alloc inside a call.
 */
#ifndef BEXOLT_BEXOLT_H
#define BEXOLT_BEXOLT_H

#ifdef __cplusplus
extern "C" {
#endif

/* The host entry, called by R through .C with nineteen pointers:
 * tobs, yobs (N*T each, curve-major), ncurve, npoint, niter, nsweep, nburn,
 * nbump, vbumpstart (3B), ncomp, priorsd, priortab (29K(N+2)), pnormtab (601),
 * thetachain (M*P), shiftchain (M*(N-1)), vweightchain (M*B), vbumpchain
 * (M*3B), tunedscale (P), bestindex (1). With K > 1 the first elements of
 * thetachain, shiftchain, vweightchain and tunedscale carry in the state of
 * K-1 components. Declines sizes and states outside the limits with an R
 * error before any output is written. Vector lengths are the caller's duty. */
void interfaceRC(double* tobs, double* yobs, int* ncurve, int* npoint, int* niter, int* nsweep,
                 int* nburn, int* nbump, double* vbumpstart, int* ncomp, double* priorsd,
                 double* priortab, double* pnormtab, double* thetachain, double* shiftchain,
                 double* vweightchain, double* vbumpchain, double* tunedscale, int* bestindex);

/* The adaptive Metropolis-within-Gibbs sampler. Copies the starting state,
 * runs niter iterations of nsweep sweeps, adapts the scales every 30
 * iterations of burn-in and stores one row of each chain per iteration after
 * burn-in. Working storage comes from R_alloc. ampsum (K) must be zeroed. */
void amcmc(double* tobs, double* yobs, int K, int niter, int nsweep, int nburn, int N, int T,
           double priorsd, double* thetascale, double* shift, double* theta, double* vweightscale,
           double* vweight, double* vbumpstart, double* vbumpscale, int B, double* cheight,
           double* lheight, double* rheight, double* aheight, double* cedge, double* ledge,
           double* redge, double* aedge, double tmin, double tmax, double ymin, double ymax,
           double* pnormtab, double* thetachain, double* shiftchain, double* vweightchain,
           double* vbumpchain, double* tunedscale, int* bestindex, double* warped, double* interp,
           double* lwidth, double* rwidth, double* lastamp, double* curamp, double* ampsum);

/* Log of the unnormalised posterior of one state. Writes shift[N-1] (the
 * derived last shift) and the scratch arrays warped, interp (N*T each) and
 * lwidth, rwidth, lastamp, curamp (K each). Returns exactly 0.0 when the prior
 * density of the state is zero. */
double likely(double* theta, double* vweight, double* vbump, int B, double* shift, double* tobs,
              double* yobs, int K, int N, int T, double* cheight, double* lheight, double* rheight,
              double* aheight, double* cedge, double* ledge, double* redge, double* aedge,
              double tmin, double tmax, double priorsd, double* warped, double* interp,
              double* lwidth, double* rwidth, double* lastamp, double* curamp, double* pnormtab);

/* Warps T times in place through the K components (centres, this curve's
 * amplitudes, left and right widths). The 7th, 9th and 10th are not read. */
void warp3(double* centres, double* amplitudes, double* leftwidths, double* rightwidths,
           double* times, int T, int ignored1, int K, double ignored2, double ignored3);

/* Sum of the B biweight variance bumps (triples left, centre, right) at t. */
double kernel(double* bumps, double t, int B);

/* One draw of a normal(mean, sd) restricted to [lower, upper]. */
double rtnormal(double mean, double sd, double lower, double upper, double* pnormtab);

/* Truncated-normal density with the normaliser read from pnormtab. */
double denstnormal(double x, double mean, double sd, double lower, double upper, double* pnormtab);

/* Normal density with standard deviation sd and mean m. */
double normaldens(double x, double sd, double m);

/* A uniform variate on [0, 1]: one integer of 0..32767 divided by 32767. */
double runif(void);

int imin(int a, int b);
int imax(int a, int b);
double mind(double a, double b);
double maxd(double a, double b);

#ifdef __cplusplus
}
#endif

#endif /* BEXOLT_BEXOLT_H */
