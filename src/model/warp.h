#ifndef BEXOLT_MODEL_WARP_H
#define BEXOLT_MODEL_WARP_H

// The warp of one curve. warp3(), the components' map, is exported in
// bexolt.h.

// Warps n times of curve j in place as the log posterior does (shift, then
// the components in order, with curve j's amplitudes; the last curve's shift
// and amplitudes derived), or with inverse != 0 undoes that map. work holds
// 3K doubles.
void warpcurve(const double* theta, const double* shift, int N, int K, int j, int inverse,
               double* times, int n, double* work);

#endif  // BEXOLT_MODEL_WARP_H
