#define R_NO_REMAP
#define STRICT_R_HEADERS
#include <Rinternals.h>
#include <R_ext/Rdynload.h>
#include <R_ext/Visibility.h>

#include "bexolt.h"
#include "host/helpers.h"
#include "host/pathentry.h"

// The counts and types are the contract R checks on every .C call.
static R_NativePrimitiveArgType interfaceRC_t[] = {
    REALSXP, REALSXP, INTSXP,  INTSXP,  INTSXP,  INTSXP,  INTSXP,  INTSXP,  REALSXP, INTSXP,
    REALSXP, REALSXP, REALSXP, REALSXP, REALSXP, REALSXP, REALSXP, REALSXP, INTSXP};
static R_NativePrimitiveArgType continueRC_t[] = {
    REALSXP, REALSXP, INTSXP,  INTSXP,  INTSXP,  INTSXP,  INTSXP,  INTSXP,  REALSXP,
    INTSXP,  REALSXP, REALSXP, REALSXP, REALSXP, REALSXP, REALSXP, REALSXP, REALSXP,
    REALSXP, REALSXP, REALSXP, REALSXP, REALSXP, REALSXP, INTSXP};
static R_NativePrimitiveArgType interfacepathRC_t[] = {
    REALSXP, REALSXP, INTSXP,  INTSXP,  INTSXP,  INTSXP,  INTSXP,  INTSXP,  REALSXP, INTSXP,
    REALSXP, REALSXP, REALSXP, REALSXP, REALSXP, REALSXP, REALSXP, REALSXP, INTSXP,  INTSXP,
    REALSXP};
static R_NativePrimitiveArgType logpostRC_t[] = {
    REALSXP, REALSXP, INTSXP,  INTSXP,  INTSXP,  INTSXP,  REALSXP, REALSXP,
    REALSXP, INTSXP,  REALSXP, REALSXP, REALSXP, REALSXP, REALSXP};
static R_NativePrimitiveArgType warptimesRC_t[] = {REALSXP, INTSXP,  INTSXP,  INTSXP,
                                                   REALSXP, REALSXP, INTSXP,  REALSXP};

static const R_CMethodDef c_methods[] = {
    {"interfaceRC", (DL_FUNC)&interfaceRC, 19, interfaceRC_t},
    {"interfacepathRC", (DL_FUNC)&interfacepathRC, 21, interfacepathRC_t},
    {"continueRC", (DL_FUNC)&continueRC, 25, continueRC_t},
    {"logpostRC", (DL_FUNC)&logpostRC, 15, logpostRC_t},
    {"warptimesRC", (DL_FUNC)&warptimesRC, 8, warptimesRC_t},
    {nullptr, nullptr, 0, nullptr}};

extern "C" attribute_visible void R_init_bexolt(DllInfo* dll) {
  R_registerRoutines(dll, c_methods, nullptr, nullptr, nullptr);
  R_useDynamicSymbols(dll, FALSE);
  R_forceSymbols(dll, TRUE);
}
