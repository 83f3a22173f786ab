#ifndef BEXOLT_SAMPLER_EVALUATE_H
#define BEXOLT_SAMPLER_EVALUATE_H

#include "sampler/sampler.h"

// Log posterior of the state made of the given copies, with shiftprop as the
// shift array, through the run's evaluation path: the exported likely()'s
// arithmetic, or the cached evaluation (sampler/fastpath.h), which gives the
// same double. `curve` names the free curve for Change::kCurve.
double evaluate(Sampler* s, double* theta, double* vweight, double* vbump, Change change,
                int curve);

// Tells the cached evaluation that the last evaluated proposal was accepted
// or rejected (a no-op without one). Every evaluation is followed by one
// commit before the next.
void commit(Sampler* s, bool accepted);

#endif  // BEXOLT_SAMPLER_EVALUATE_H
