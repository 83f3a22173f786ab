/*
 * Lets R run the alignment kernels on its own matrices and vectors. Each entry checks argument
 * types and sizes, allocates a protected result, has the kernels compute its values and returns
 * it. Rf_error jumps back into R and does not return, so code after a check can rely on it.
 * Nothing is kept between calls.
 */
#include "numeric/fparith.h"  // first: no fused multiply-adds

#define R_NO_REMAP
#define STRICT_R_HEADERS
#include <Rinternals.h>

#include "host/prealign.h"

#include "align/prealign.h"

#include <cstddef>
#include <initializer_list>

// The .Call entries of the pre-alignment's search: they check and decode
// R's vectors and hand them to the kernels of align/prealign.h.

namespace {

// The number arrives as an R double, and the cast drops any fraction: 200.9 becomes 200.
int intarg(SEXP x, int i) { return static_cast<int>(REAL(x)[i]); }

// R releases R_alloc memory when the .Call ends, also after an error, so nothing here frees it.
// One element is requested even when n is 0.
template <typename X>
X* rscratch(std::size_t n) {
  return reinterpret_cast<X*>(R_alloc(n > 0 ? n : 1, sizeof(X)));
}

}  // namespace

extern "C" SEXP pacellsRC(SEXP time, SEXP y, SEXP L, SEXP S, SEXP A, SEXP bump, SEXP bumppar,
                          SEXP older, SEXP olderpar, SEXP gridpar) {
  for (SEXP x : {time, y, L, S, A, gridpar}) {
    if (TYPEOF(x) != REALSXP) Rf_error("`pacellsRC` takes doubles.");
  }
  // NULL stands for an absent table, and the length of its parameter vector is then not looked at.
  if ((bump != R_NilValue && (TYPEOF(bump) != REALSXP || Rf_length(bumppar) != 5)) ||
      (older != R_NilValue && (TYPEOF(older) != REALSXP || Rf_length(olderpar) != 2))) {
    Rf_error("`pacellsRC`: bad warp tables.");
  }
  const int T = Rf_nrows(time), N = Rf_ncols(time), C = Rf_ncols(S);
  if (Rf_nrows(y) != T || Rf_ncols(y) != N || Rf_nrows(S) != N || Rf_nrows(A) != N ||
      Rf_ncols(A) != C || Rf_ncols(L) != N || Rf_length(gridpar) != 3) {
    Rf_error("`pacellsRC`: inconsistent sizes.");
  }
  const Templategrid grid = {REAL(gridpar)[0], REAL(gridpar)[1], intarg(gridpar, 2)};
  Bumptable b = {nullptr, 0, 0, 0, 0, 0, 0, 0};
  if (bump != R_NilValue) {
    const double* bp = REAL(bumppar);
    b = {REAL(bump), bp[0], bp[1], bp[2], bp[3], bp[4], Rf_nrows(bump), Rf_ncols(bump)};
  }
  Oldertable o = {nullptr, 0, 0, 0};
  if (older != R_NilValue) {
    const double* op = REAL(olderpar);
    o = {REAL(older), op[0], op[1], Rf_nrows(older)};
  }
  // Protected before rscratch runs, because R_alloc may start a garbage collection that would
  // otherwise reclaim the result.
  SEXP out = PROTECT(Rf_allocMatrix(REALSXP, N, C));
  double* rows = rscratch<double>(static_cast<std::size_t>(T > 0 ? T : 0));
  // An absent table reaches the kernel as a null pointer, not as the zero-filled struct above.
  cellmisfits(REAL(time), REAL(y), T, N, REAL(L), grid, REAL(S), REAL(A), C,
              bump != R_NilValue ? &b : nullptr, older != R_NilValue ? &o : nullptr, rows,
              REAL(out));
  UNPROTECT(1);
  return out;
}

extern "C" SEXP patemplateRC(SEXP W, SEXP y, SEXP grid, SEXP loo) {
  for (SEXP v : {W, y, grid}) {
    if (TYPEOF(v) != REALSXP) Rf_error("`patemplateRC` takes doubles.");
  }
  const int T = Rf_nrows(W), N = Rf_ncols(W), G = Rf_length(grid);
  if (Rf_nrows(y) != T || Rf_ncols(y) != N || T < 2 || N < 1) {
    Rf_error("`patemplateRC`: inconsistent sizes.");
  }
  SEXP out = PROTECT(Rf_allocMatrix(REALSXP, G, N));
  double* R = REAL(out);
  gridvalues(REAL(W), REAL(y), T, N, REAL(grid), G, R);
  // NA is not equal to TRUE, so it leaves the plain values in place. With N = 1 there would be no
  // curve left, so the step is skipped. It must follow gridvalues, whose output it is given to
  // work on.
  if (Rf_asLogical(loo) == TRUE && N > 1) {
    leaveoneout(R, G, N, rscratch<long double>(static_cast<std::size_t>(G)));
  }
  UNPROTECT(1);
  return out;
}

extern "C" SEXP pabumpRC(SEXP par, SEXP amps, SEXP x, SEXP u) {
  for (SEXP v : {par, amps, x, u}) {
    if (TYPEOF(v) != REALSXP) Rf_error("`pabumpRC` takes doubles.");
  }
  const double centre = REAL(par)[0], left = REAL(par)[1], right = REAL(par)[2];
  const int A = Rf_length(amps), X = Rf_length(x), U = Rf_length(u);
  if (X < 2 || A < 1 || U < 1) Rf_error("`pabumpRC`: bad sizes.");
  // Widened before multiplying, since X * A may exceed an int.
  const std::size_t n = static_cast<std::size_t>(X) * A;
  double* fx = rscratch<double>(n);
  double* tv = rscratch<double>(n);
  // One row per element of u and one column per amplitude.
  SEXP out = PROTECT(Rf_allocMatrix(REALSXP, U, A));
  bumpvalues(centre, left, right, REAL(amps), A, REAL(x), X, REAL(u), U, fx, tv, REAL(out));
  UNPROTECT(1);
  return out;
}

extern "C" SEXP papairsRC(SEXP W, SEXP y, SEXP others) {
  for (SEXP v : {W, y}) {
    if (TYPEOF(v) != REALSXP) Rf_error("`papairsRC` takes doubles.");
  }
  if (TYPEOF(others) != INTSXP) Rf_error("`papairsRC`: `others` must be integers.");
  const int T = Rf_nrows(W), N = Rf_ncols(W), M = Rf_length(others);
  if (Rf_nrows(y) != T || Rf_ncols(y) != N || T < 2) Rf_error("`papairsRC`: bad sizes.");
  SEXP out = PROTECT(Rf_allocVector(REALSXP, M));
  for (int q = 0; q < M; ++q) {
    // others counts from 1 as R does and the kernel from 0, so an entry of 3 is passed as 2. An
    // empty others gives an empty result.
    REAL(out)[q] = pairsum(REAL(W), REAL(y), T, N, INTEGER(others)[q] - 1);
  }
  UNPROTECT(1);
  return out;
}
