#define R_NO_REMAP
#define STRICT_R_HEADERS
#include <Rinternals.h>
#include <R_ext/Rdynload.h>
#include <R_ext/Visibility.h>

#include "bexolt.h"
#include "host/helpers.h"
#include "host/prealign.h"
#include "host/progress.h"
#include "host/run.h"

// The counts and types are the contract R checks on every .C call.
static R_NativePrimitiveArgType interfaceRC_t[] = {
    REALSXP, REALSXP, INTSXP,  INTSXP,  INTSXP,  INTSXP,  INTSXP,  INTSXP,  REALSXP, INTSXP,
    REALSXP, REALSXP, REALSXP, REALSXP, REALSXP, REALSXP, REALSXP, REALSXP, INTSXP};
static R_NativePrimitiveArgType warptimesRC_t[] = {REALSXP, INTSXP,  INTSXP, INTSXP,
                                                   REALSXP, REALSXP, INTSXP, REALSXP};

static const R_CMethodDef c_methods[] = {{"interfaceRC", (DL_FUNC)&interfaceRC, 19, interfaceRC_t},
                                         {"warptimesRC", (DL_FUNC)&warptimesRC, 8, warptimesRC_t},
                                         {nullptr, nullptr, 0, nullptr}};

static const R_CallMethodDef call_methods[] = {{"runRC", (DL_FUNC)&runRC, 3},
                                               {"logpostRC", (DL_FUNC)&logpostRC, 3},
                                               {"progressRC", (DL_FUNC)&progressRC, 1},
                                               {"pacellsRC", (DL_FUNC)&pacellsRC, 10},
                                               {"patemplateRC", (DL_FUNC)&patemplateRC, 4},
                                               {"pabumpRC", (DL_FUNC)&pabumpRC, 4},
                                               {"papairsRC", (DL_FUNC)&papairsRC, 3},
                                               {nullptr, nullptr, 0}};

// Registered routines are found by symbol (C_interfaceRC) and by name
// (.C("interfaceRC", ..., PACKAGE = "bexolt")); either way R checks the
// argument count and types, and nothing unregistered is looked up.
extern "C" attribute_visible void R_init_bexolt(DllInfo* dll) {
  R_registerRoutines(dll, c_methods, call_methods, nullptr, nullptr);
  R_useDynamicSymbols(dll, FALSE);
  R_forceSymbols(dll, FALSE);
}
