// Compiles the public header on its own, first, and pins the signatures of
// the routines R and C callers link against: a change to one of them must
// be a deliberate change to the header as well.
#include "bexolt.h"

#include <type_traits>

static_assert(std::is_same<decltype(&interfaceRC),
                           void (*)(double*, double*, int*, int*, int*, int*, int*, int*, double*,
                                    int*, double*, double*, double*, double*, double*, double*,
                                    double*, double*, int*)>::value,
              "interfaceRC takes the nineteen pointers R passes through .C");
static_assert(std::is_same<decltype(&likely),
                           double (*)(double*, double*, double*, int, double*, double*, double*,
                                      int, int, int, double*, double*, double*, double*, double*,
                                      double*, double*, double*, double, double, double, double*,
                                      double*, double*, double*, double*, double*, double*)>::value,
              "likely takes 28 parameters");
static_assert(std::is_same<decltype(&warp3), void (*)(double*, double*, double*, double*, double*,
                                                      int, int, int, double, double)>::value,
              "warp3 takes 10 parameters");
static_assert(
    std::is_same<decltype(&rtnormal), double (*)(double, double, double, double, double*)>::value,
    "rtnormal takes mean, sd, lower, upper and the table");
static_assert(std::is_same<decltype(&denstnormal),
                           double (*)(double, double, double, double, double, double*)>::value,
              "denstnormal takes x, mean, sd, lower, upper and the table");
