/*
 * Keeps at most one R function in a static slot, preserved from R's garbage collector while it is
 * there, and calls it with the iteration count; without one, a report does nothing.
 */
#include "numeric/fparith.h"  // first: no fused multiply-adds

#include "host/progress.h"

#include <R_ext/Error.h>

namespace {

SEXP reporter = nullptr;  // preserved while set

}  // namespace

extern "C" SEXP progressRC(SEXP fun) {
  if (fun != R_NilValue && !Rf_isFunction(fun)) {
    Rf_error("`fun` must be a function or NULL.");
  }
  if (reporter) R_ReleaseObject(reporter);
  reporter = nullptr;
  if (fun != R_NilValue) {
    R_PreserveObject(fun);
    reporter = fun;
  }
  return R_NilValue;
}

void progressreport(void* /*data*/, int done) {
  if (!reporter) return;
  SEXP n = PROTECT(Rf_ScalarInteger(done));
  SEXP call = PROTECT(Rf_lang2(reporter, n));
  Rf_eval(call, R_GlobalEnv);
  UNPROTECT(2);
}
