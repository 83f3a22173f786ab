#ifndef BEXOLT_HOST_PROGRESS_H
#define BEXOLT_HOST_PROGRESS_H

#define R_NO_REMAP
#define STRICT_R_HEADERS
#include <Rinternals.h>

// The R function that a run reports its progress to. R sets it before a run
// with progressRC(fun) and clears it after with progressRC(NULL); the
// sampler calls progressreport() on the calling thread, which calls
// fun(done) in the global environment. An error in fun ends the run as an
// interrupt would.
extern "C" SEXP progressRC(SEXP fun);

void progressreport(void* data, int done);

#endif  // BEXOLT_HOST_PROGRESS_H
