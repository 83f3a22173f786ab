#include "numeric/fparith.h"  // first: no fused multiply-adds

#include "host/progress.h"

#include <R_ext/Error.h>
#include <R_ext/Random.h>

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

// The run holds R's generator state in the C library while it samples. The
// function may draw random numbers itself (progress handlers do), so the
// run's state is handed to R before the call and the same state taken back
// after it, whatever the function drew: the chain never depends on it.
void progressreport(void* /*data*/, int done) {
  if (!reporter) return;
  PutRNGstate();
  SEXP name = Rf_install(".Random.seed");
  SEXP seed = Rf_findVarInFrame(R_GlobalEnv, name);
  seed = PROTECT(seed == R_UnboundValue ? R_NilValue : Rf_duplicate(seed));
  SEXP n = PROTECT(Rf_ScalarInteger(done));
  SEXP call = PROTECT(Rf_lang2(reporter, n));
  Rf_eval(call, R_GlobalEnv);
  if (seed != R_NilValue) Rf_defineVar(name, seed, R_GlobalEnv);
  UNPROTECT(3);
  GetRNGstate();
}
