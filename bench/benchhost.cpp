/*
 * Backs R_alloc with malloc and lists each block, so a benchmark can read the bytes one sampler
 * took and then free them together.
 */
#include "benchhost.h"

#define R_NO_REMAP
#define STRICT_R_HEADERS
#include <R_ext/Memory.h>
#include <R_ext/Print.h>
#include <R_ext/Utils.h>

#include "numeric/uniform.h"

#include <cstdint>
#include <cstdlib>
#include <vector>

namespace {

std::vector<void*>& blocks() {
  static std::vector<void*> b;
  return b;
}
std::size_t bytes = 0;
std::uint64_t state = 1;

}  // namespace

namespace benchhost {

void release() {
  for (void* p : blocks()) std::free(p);
  blocks().clear();
  bytes = 0;
}

std::size_t allocated() { return bytes; }

// Seed 0 gives state 1, the same as before any seeding.
void seed(unsigned s) { state = s * 2654435761ULL + 1; }

}  // namespace benchhost

char* R_alloc(std::size_t n, int size) {
  const std::size_t b = n * static_cast<std::size_t>(size);
  // A request for zero bytes still gets a real block, so null means failure; the count then grows
  // by zero.
  void* p = std::malloc(b > 0 ? b : 1);
  if (p == nullptr) std::abort();
  blocks().push_back(p);
  bytes += b;
  return static_cast<char*>(p);
}

void Rprintf(const char*, ...) {}

void R_CheckUserInterrupt(void) {}

// A 64-bit linear congruential generator; its top 15 bits are the integer.
int unifint() {
  state = state * 6364136223846793005ULL + 1442695040888963407ULL;
  return static_cast<int>(state >> 49);
}
