#ifndef BEXOLT_NUMERIC_TNORMAL_H
#define BEXOLT_NUMERIC_TNORMAL_H

#include "bexolt.h"

// Tries a draw may take before giving up on a broken precondition (mean
// outside the bounds, sd not positive): it then returns the clamped mean.
constexpr int kTnormalMaxTries = 10000;

// rtnormal with the lower bound 0: the same draws and the same result.
double rtnormalpos(double mean, double sd, double upper, double* pnormtab);

// The log density, up to a constant that depends on sd alone, at which
// rtnormal(mean, sd, lower, upper) draws x: it picks the side of the mean
// with the table's probabilities, then draws exactly from the normal
// truncated to that side, so the density is the table's side probability
// times the normal density over the exact mass of that side. (The table's
// truncated-normal density, denstnormal(), differs from it by the table's
// rounding of both sides' masses.)
double logqtnormal(double x, double mean, double sd, double lower, double upper,
                   const double* pnormtab);

#endif  // BEXOLT_NUMERIC_TNORMAL_H
