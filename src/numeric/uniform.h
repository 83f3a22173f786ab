#ifndef BEXOLT_NUMERIC_UNIFORM_H
#define BEXOLT_NUMERIC_UNIFORM_H

#include "bexolt.h"

// The one source of randomness: an integer uniformly distributed on 0..32767.
// The host layer supplies it (host/rng.cpp draws it from R's generator; the
// C++ test host replays a script). Every uniform of the library is one call
// of unifint() divided by 32767.
int unifint();

#endif  // BEXOLT_NUMERIC_UNIFORM_H
