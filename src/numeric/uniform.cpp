#include "numeric/fparith.h"  // first: no fused multiply-adds

#include "numeric/uniform.h"

extern "C" double runif(void) { return unifint() / 32767.0; }
