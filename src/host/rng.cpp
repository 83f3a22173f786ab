#include "numeric/fparith.h"  // first: no fused multiply-adds

#define R_NO_REMAP
#define STRICT_R_HEADERS
#include <R_ext/Random.h>

#include "numeric/uniform.h"

// Integers 0..32767 from R's generator, one unif_rand() each, so set.seed()
// fixes a run. unif_rand() lies in (0, 1); the guard keeps 32767 the top.
int unifint() {
  const int r = static_cast<int>(32768.0 * unif_rand());
  return r > 32767 ? 32767 : r;
}
