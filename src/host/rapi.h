#ifndef BEXOLT_HOST_RAPI_H
#define BEXOLT_HOST_RAPI_H

// The only R services the core uses: transient memory, console output and
// the interrupt check. Brought in from R's headers without R.h or Rmath.h,
// whose macros would rename routines such as runif.
#define R_NO_REMAP
#define STRICT_R_HEADERS
#include <R_ext/Memory.h>
#include <R_ext/Print.h>
#include <R_ext/Utils.h>

#include <cstddef>
#include <cstring>

// n zero-filled elements of T from R_alloc, released by R after the call.
// R_alloc longjmps when it cannot allocate, so callers hold no destructors.
template <typename T>
T* scratch(std::size_t n) {
  if (n == 0) n = 1;
  T* p = reinterpret_cast<T*>(R_alloc(n, sizeof(T)));
  std::memset(p, 0, n * sizeof(T));
  return p;
}

#endif  // BEXOLT_HOST_RAPI_H
