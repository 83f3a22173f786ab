#ifndef BEXOLT_BENCH_BENCHHOST_H
#define BEXOLT_BENCH_BENCHHOST_H

// The stand-in for R in the C++ benchmarks: R_alloc from an arena that
// counts its bytes, a silent Rprintf and R_CheckUserInterrupt, and a seeded
// integer source in place of R's generator.

#include <cstddef>

namespace benchhost {

// Frees every block handed out and clears the byte count.
void release();

// Bytes handed out by R_alloc since the last release().
std::size_t allocated();

// Restarts the integer source from the given seed.
void seed(unsigned s);

}  // namespace benchhost

#endif  // BEXOLT_BENCH_BENCHHOST_H
