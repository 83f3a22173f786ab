#ifndef BEXOLT_HOST_SETUP_H
#define BEXOLT_HOST_SETUP_H

#include "model/state.h"

// The starting state of a run, built from the host's arguments before the
// sampler starts. Every array comes zero-filled from R_alloc.
struct Run {
  int N, T, K, B;
  double tmin, tmax, ymin, ymax;
  double* theta;         // P
  double* thetascale;    // P
  double* shift;         // N-1 (at least 1)
  double* vweight;       // B
  double* vweightscale;  // B
  double* vbumpscale;    // 3B
  double* warped;        // N*T
  double* interp;        // N*T
  double* lwidth;        // K
  double* rwidth;        // K
  double* lastamp;       // K
  double* curamp;        // K
  double* ampsum;        // K, zero
};

// Time range (tmin, tmax) and value range (ymin, ymax) over the first N-1
// curves (curve 0 alone when N <= 2; with N = 1 the times of curve 0 and
// the value ymin = ymax = yobs[0]).
void dataranges(const double* tobs, const double* yobs, int N, int T, double* tmin, double* tmax,
                double* ymin, double* ymax);

// The state a run with K > 1 carries in from a run of K-1 components, laid
// out for K-1 components: theta, free shifts, weights and tuned scales.
struct Carried {
  const double* theta;
  const double* shift;
  const double* vweight;
  const double* scale;
};

// Builds the starting theta, scales, shifts and weights: the newest
// component from the data, the older ones (K > 1) from what is carried in.
void setuprun(Run* run, const double* tobs, const double* yobs, int N, int T, int K, int B,
              const Carried& old);

// The model of one call: sizes, the observations and their ranges (as
// dataranges() takes them), the prior spread and tables, the normal table.
Model callmodel(const double* tobs, const double* yobs, int N, int T, int K, int B, double priorsd,
                double* priortab, double* pnormtab);

// The model's record of missing points (model/state.h) from the N*T flags
// `point` (1 observed, 0 missing; each curve with at least two observed
// points): its first and last observed points, from R_alloc. Null `point`
// gives the record of a model without missing points.
Observed observedpoints(const unsigned char* point, int N, int T);

// The scratch of one evaluation of the log posterior, zero-filled from
// R_alloc.
Workspace newworkspace(int N, int T, int K);

#endif  // BEXOLT_HOST_SETUP_H
