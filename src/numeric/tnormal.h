#ifndef BEXOLT_NUMERIC_TNORMAL_H
#define BEXOLT_NUMERIC_TNORMAL_H

#include "bexolt.h"

// Tries a draw may take before giving up on a broken precondition (mean
// outside the bounds, sd not positive): it then returns the clamped mean.
constexpr int kTnormalMaxTries = 10000;

// rtnormal with the lower bound 0: the same draws and the same result.
double rtnormalpos(double mean, double sd, double upper, double* pnormtab);

#endif  // BEXOLT_NUMERIC_TNORMAL_H
