#ifndef BEXOLT_NUMERIC_EXACTSUM_H
#define BEXOLT_NUMERIC_EXACTSUM_H

#include <cstdint>

// An exact sum of doubles whose value does not depend on the order of its
// terms: every finite term is added as the integer it is in units of 2^-1074
// into a fixed-point number of 32-bit digits held in signed 64-bit words
// (each word takes 2^31 additions before its carries must move on), and the
// sum is rounded to the nearest double (ties to even) only when it is read.
// Subtracting a term that was added removes it exactly. Infinite and NaN
// terms are counted apart: the value is NaN if any term is NaN or both
// infinities occur, else the infinity that occurs.
struct Exactsum {
  static constexpr int kDigits = 70;
  std::int64_t digit[kDigits];
  std::int64_t nans, posinf, neginf;
  std::int64_t adds;  // since the carries last moved
};

void exactclear(Exactsum* s);

// Adds x (sign +1) or takes it off (sign -1).
void exactadd(Exactsum* s, double x, int sign = 1);

// Adds times (1 <= times < 2^31) copies of the sum t to s, exactly: sums
// formed apart, then merged, hold what one sum of all their terms holds.
// Moves the carries of both.
void exactmerge(Exactsum* s, Exactsum* t, std::int64_t times = 1);

// The sum rounded to the nearest double. Moves the carries, which leaves
// the sum as it is.
double exactvalue(Exactsum* s);

#endif  // BEXOLT_NUMERIC_EXACTSUM_H
