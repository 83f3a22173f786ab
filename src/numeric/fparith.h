#ifndef BEXOLT_NUMERIC_FPARITH_H
#define BEXOLT_NUMERIC_FPARITH_H

// Every product and every sum of the core is rounded on its own: chains are
// reproduced value for value, and a fused multiply-add rounds once where the
// algorithm rounds twice. x86-64 compilers fuse nothing unless asked to;
// clang (on every target) and GCC on targets with FMA by default would.
// Included first by every source file of the library.
#if defined(__clang__)
#pragma STDC FP_CONTRACT OFF
#elif defined(__GNUC__) && !defined(__x86_64__) && !defined(__i386__)
#pragma GCC optimize("fp-contract=off")
#endif

#endif  // BEXOLT_NUMERIC_FPARITH_H
