/*
 * Adds doubles without rounding into a wide fixed-point number and rounds once, when the value is
 * read. Word i weighs 2^(32i - 1074) and is a signed 64-bit integer, so additions pile up in its
 * spare high bits until a carry pass. An accumulator must be cleared before its first use. As the
 * sum is exact, a term added with sign 1 and again with sign -1 leaves nothing behind.
 */
#include "numeric/fparith.h"  // first: no fused multiply-adds

#include "numeric/exactsum.h"

#include <cmath>
#include <cstring>

namespace {

constexpr std::int64_t kMask = 0xffffffff;
// One addition changes a word by less than 2^32, so 2^30 of them on top of a carried word stay
// below 2^63.
constexpr std::int64_t kCarryAfter = std::int64_t(1) << 30;

// Moves every word's carry into the next word, so that all words but the
// last hold 0..2^32-1 and the last holds the sign.
void carry(Exactsum* s) {
  for (int i = 0; i + 1 < Exactsum::kDigits; ++i) {
    // A word of -1 gives c = -1: it becomes 2^32 - 1 and the next word drops by 1.
    const std::int64_t c = s->digit[i] >> 32;  // floor division by 2^32
    s->digit[i] -= c * (std::int64_t(1) << 32);
    s->digit[i + 1] += c;
  }
  s->adds = 0;
}

}  // namespace

void exactclear(Exactsum* s) { std::memset(s, 0, sizeof *s); }

void exactadd(Exactsum* s, double x, int sign) {
  if (std::isnan(x)) {
    // Non-finite terms are only counted, so the opposite sign can take them out again.
    s->nans += sign;
    return;
  }
  if (std::isinf(x)) {
    if (x > 0) {
      s->posinf += sign;
    } else {
      s->neginf += sign;
    }
    return;
  }
  std::uint64_t bits;
  std::memcpy(&bits, &x, sizeof bits);
  const int E = static_cast<int>((bits >> 52) & 0x7ff);
  std::uint64_t m = bits & ((std::uint64_t(1) << 52) - 1);
  if (E != 0) m |= std::uint64_t(1) << 52;
  if (m == 0) return;
  // x = m 2^(p - 1074), p = 0..2045.
  const int p = (E == 0 ? 1 : E) - 1;
  // For x = 1, p = 1022 gives d = 31 and sh = 30; m = 2^52 becomes 2^82, which adds 2^18 to word
  // 33.
  const int d = p >> 5, sh = p & 31;
  const unsigned __int128 t = static_cast<unsigned __int128>(m) << sh;
  const bool neg = (bits >> 63) != 0;
  const std::int64_t g = (neg ? -1 : 1) * sign;
  s->digit[d] += g * static_cast<std::int64_t>(static_cast<std::uint64_t>(t) & kMask);
  s->digit[d + 1] += g * static_cast<std::int64_t>(static_cast<std::uint64_t>(t >> 32) & kMask);
  s->digit[d + 2] += g * static_cast<std::int64_t>(static_cast<std::uint64_t>(t >> 64));
  if (++s->adds == kCarryAfter) carry(s);
}

void exactmerge(Exactsum* s, Exactsum* t, std::int64_t times) {
  // After the carries every word but the last lies in 0..2^32-1, so that
  // s + times * t stays below 2^63 in every word.
  carry(s);
  carry(t);
  for (int i = 0; i < Exactsum::kDigits; ++i) s->digit[i] += times * t->digit[i];
  s->nans += times * t->nans;
  s->posinf += times * t->posinf;
  s->neginf += times * t->neginf;
  carry(s);
}

double exactvalue(Exactsum* s) {
  if (s->nans != 0 || (s->posinf != 0 && s->neginf != 0)) return NAN;
  if (s->posinf != 0) return INFINITY;
  if (s->neginf != 0) return -INFINITY;
  carry(s);
  const int n = Exactsum::kDigits;
  // The magnitude, in words of 0..2^32-1.
  std::int64_t mag[Exactsum::kDigits];
  const bool neg = s->digit[n - 1] < 0;
  for (int i = 0; i < n; ++i) mag[i] = neg ? -s->digit[i] : s->digit[i];
  if (neg) {
    for (int i = 0; i + 1 < n; ++i) {
      const std::int64_t c = mag[i] >> 32;
      mag[i] -= c * (std::int64_t(1) << 32);
      mag[i + 1] += c;
    }
  }
  int h = n - 1;
  while (h >= 0 && mag[h] == 0) --h;
  if (h < 0) return 0.0;
  // With h >= 2 these words hold at least 65 bits, so lower words can only break a tie.
  const int lo = h >= 2 ? h - 2 : 0;
  unsigned __int128 v = 0;
  for (int k = h; k >= lo; --k) v = (v << 32) | static_cast<std::uint64_t>(mag[k]);
  bool sticky = false;
  for (int k = 0; k < lo; ++k) sticky = sticky || mag[k] != 0;
  int L = 0;
  for (unsigned __int128 w = v; w != 0; w >>= 1) ++L;
  const int shift = L > 53 ? L - 53 : 0;
  std::uint64_t m = static_cast<std::uint64_t>(v >> shift);
  if (shift > 0) {
    const unsigned __int128 one = 1;
    const unsigned __int128 rem = v & ((one << shift) - 1);
    const unsigned __int128 half = one << (shift - 1);
    if (rem > half || (rem == half && (sticky || (m & 1)))) ++m;
  }
  // A positive shift means at least 2^-1021, so ldexp() never rounds a subnormal again.
  const double r = std::ldexp(static_cast<double>(m), 32 * lo - 1074 + shift);
  return neg ? -r : r;
}
