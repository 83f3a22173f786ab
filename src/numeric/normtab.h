#ifndef BEXOLT_NUMERIC_NORMTAB_H
#define BEXOLT_NUMERIC_NORMTAB_H

// Entry of the 601-entry normal table read for a standardized bound z.
// Clamped in floating point before the conversion, so any z, huge or NaN,
// reads an entry between 0 and 600: NaN and everything below -3.00 read 0.
inline int ptabindex(double z) {
  const double v = z * 100 + 301;
  if (!(v >= 1.0)) return 0;
  if (v >= 600.0) return 600;
  return static_cast<int>(v);
}

inline double ptab(double z, const double* table) { return table[ptabindex(z)]; }

#endif  // BEXOLT_NUMERIC_NORMTAB_H
