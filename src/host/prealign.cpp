#include "numeric/fparith.h"  // first: no fused multiply-adds

#define R_NO_REMAP
#define STRICT_R_HEADERS
#include <Rinternals.h>

#include "host/prealign.h"

#include <cmath>
#include <cstddef>
#include <cstring>
#include <initializer_list>

// The inner loops of the pre-alignment's search (R/prealign.R), done here
// with the arithmetic of the vectorised R they replace, operation for
// operation, so that every misfit and template is the same double and the
// search takes the same path: sums over a curve's points accumulate in long
// double as colSums() and rowSums() do, interval searches pick the interval
// findInterval() picks, and index arithmetic is exact.

namespace {

// A table of one warp on a regular grid, as bump_table() builds it: values
// w (U rows, A amplitude columns), the range [left, right] it covers, the
// amplitude grid from -amax in steps ha and the time step hu.
struct Bump {
  const double* w;
  double left, right, amax, ha, hu;
  int U, A;
};

// The older components' warp of each curve on a regular grid from u0 in
// steps h (U rows, one column per curve), as pa_setup() tabulates it.
struct Older {
  const double* tab;
  double u0, h;
  int U;
};

// floor() without a library call where the value fits a 64-bit integer,
// the same double as std::floor there.
inline double rfloor(double x) {
  if (!(x > -4.5e15 && x < 4.5e15)) return std::floor(x);
  const double t = static_cast<double>(static_cast<long long>(x));
  return t > x ? t - 1 : t;
}

// trunc() likewise.
inline double rtrunc(double x) {
  if (!(x > -4.5e15 && x < 4.5e15)) return std::trunc(x);
  return static_cast<double>(static_cast<long long>(x));
}

inline double clampd(double x, double lo, double hi) { return x < lo ? lo : (x > hi ? hi : x); }

// old_warp() of time u of curve col (0-based).
inline double oldwarp(const Older& o, double u, int col) {
  const double p = (u - o.u0) / o.h;
  const double i = clampd(rfloor(p), 0, o.U - 2);
  const double f = p - i;
  const std::size_t k = static_cast<std::size_t>(col) * o.U + static_cast<std::size_t>(i);
  return o.tab[k] + f * (o.tab[k + 1] - o.tab[k]);
}

// bump_apply() of time v at amplitude column base `col0` (0-based offset of
// the lower amplitude column) and fraction g between it and the next.
inline double bumpwarp(const Bump& b, double v, std::size_t col0, double g) {
  if (!(v > b.left && v < b.right)) return v;
  const double p = (v - b.left) / b.hu;
  const double i = p < b.U - 2 ? rfloor(p) : static_cast<double>(b.U - 2);
  const double f = p - i;
  std::size_t base = col0 + static_cast<std::size_t>(i);
  const double lower = b.w[base] + f * (b.w[base + 1] - b.w[base]);
  base += static_cast<std::size_t>(b.U);
  const double upper = b.w[base] + f * (b.w[base + 1] - b.w[base]);
  return lower + g * (upper - lower);
}

int intarg(SEXP x, int i) { return static_cast<int>(REAL(x)[i]); }

}  // namespace

extern "C" SEXP pacellsRC(SEXP time, SEXP y, SEXP L, SEXP S, SEXP A, SEXP bump, SEXP bumppar,
                          SEXP older, SEXP olderpar, SEXP gridpar) {
  for (SEXP x : {time, y, L, S, A, gridpar}) {
    if (TYPEOF(x) != REALSXP) Rf_error("`pacellsRC` takes doubles.");
  }
  if ((bump != R_NilValue && (TYPEOF(bump) != REALSXP || Rf_length(bumppar) != 5)) ||
      (older != R_NilValue && (TYPEOF(older) != REALSXP || Rf_length(olderpar) != 2))) {
    Rf_error("`pacellsRC`: bad warp tables.");
  }
  const int T = Rf_nrows(time), N = Rf_ncols(time), C = Rf_ncols(S);
  if (Rf_nrows(y) != T || Rf_ncols(y) != N || Rf_nrows(S) != N || Rf_nrows(A) != N ||
      Rf_ncols(A) != C || Rf_ncols(L) != N || Rf_length(gridpar) != 3) {
    Rf_error("`pacellsRC`: inconsistent sizes.");
  }
  const double* t = REAL(time);
  const double* yv = REAL(y);
  const double* Lv = REAL(L);
  const double* Sv = REAL(S);
  const double* Av = REAL(A);
  const double g0 = REAL(gridpar)[0], gh = REAL(gridpar)[1];
  const int G = intarg(gridpar, 2);
  const bool hasbump = bump != R_NilValue;
  const bool hasold = older != R_NilValue;
  Bump b = {nullptr, 0, 0, 0, 0, 0, 0, 0};
  if (hasbump) {
    const double* bp = REAL(bumppar);
    b = {REAL(bump), bp[0], bp[1], bp[2], bp[3], bp[4], Rf_nrows(bump), Rf_ncols(bump)};
  }
  Older o = {nullptr, 0, 0, 0};
  if (hasold) {
    const double* op = REAL(olderpar);
    o = {REAL(older), op[0], op[1], Rf_nrows(older)};
  }
  SEXP out = PROTECT(Rf_allocMatrix(REALSXP, N, C));
  double* m = REAL(out);
  // With one set of times for every curve and no older components, a curve
  // whose cell has the shift and amplitude of the one before has its
  // warped times, and so its grid rows.
  bool shared = !hasold;
  for (int j = 1; j < N && shared; ++j) {
    shared = std::memcmp(t, t + static_cast<std::size_t>(j) * T, T * sizeof(double)) == 0;
  }
  double* rows = reinterpret_cast<double*>(R_alloc(T > 0 ? T : 1, sizeof(double)));
  for (int c = 0; c < C; ++c) {
    for (int j = 0; j < N; ++j) {
      const std::size_t cell = static_cast<std::size_t>(c) * N + j;
      const double s = Sv[cell];
      const bool again = shared && j > 0 && std::memcmp(&Sv[cell], &Sv[cell - 1], sizeof s) == 0 &&
                         std::memcmp(&Av[cell], &Av[cell - 1], sizeof s) == 0;
      const double* tj = t + static_cast<std::size_t>(j) * T;
      if (!again) {
        std::size_t col0 = 0;
        double g = 0;
        if (hasbump) {
          const double q = (Av[cell] + b.amax) / b.ha;
          const double k = clampd(rfloor(q), 0, b.A - 2);
          col0 = static_cast<std::size_t>(k) * static_cast<std::size_t>(b.U);
          g = q - k;
        }
        for (int i = 0; i < T; ++i) {
          double w = tj[i] + s;
          if (hasold) w = oldwarp(o, w, j);
          if (hasbump) w = bumpwarp(b, w, col0, g);
          // grid_row(): the nearest grid row, 1-based, truncated as
          // as.integer() truncates.
          rows[i] = rtrunc((w - g0) / gh + 1.5);
        }
      }
      const double* yj = yv + static_cast<std::size_t>(j) * T;
      const double* Lj = Lv + static_cast<std::size_t>(j) * G - 1;
      long double sum = 0.0;
      for (int i = 0; i < T; ++i) {
        const double r = rows[i];
        const double e = r >= 1 && r <= G ? yj[i] - Lj[static_cast<std::size_t>(r)] : NAN;
        sum += e * e;
      }
      m[cell] = static_cast<double>(sum) / T;
    }
  }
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
  const double* x = REAL(W);
  const double* yv = REAL(y);
  const double* gv = REAL(grid);
  // registered_grid() joins the curves' times one after another, curve j's
  // offset by j times a span that keeps the joined times increasing, and
  // interpolates at the grid offset the same way: the offsets enter the
  // arithmetic, so they are applied here too.
  double lo = x[0], hi = x[0];
  const std::size_t NT = static_cast<std::size_t>(N) * T;
  for (std::size_t e = 0; e < NT; ++e) {
    if (x[e] < lo) lo = x[e];
    if (x[e] > hi) hi = x[e];
  }
  const double span = 2 * (gv[G - 1] - gv[0]) + hi - lo;
  SEXP out = PROTECT(Rf_allocMatrix(REALSXP, G, N));
  double* R = REAL(out);
  for (int j = 0; j < N; ++j) {
    const double off = static_cast<double>(j) * span;
    const double* xj = x + static_cast<std::size_t>(j) * T;
    const double* yj = yv + static_cast<std::size_t>(j) * T;
    const double first = xj[0] + off, last = xj[T - 1] + off;
    double* Rj = R + static_cast<std::size_t>(j) * G;
    int i = 0;  // the interval of the last grid time: the grid increases
    for (int q = 0; q < G; ++q) {
      const double Q = gv[q] + off;
      if (Q <= first) {
        Rj[q] = yj[0];
        continue;
      }
      if (Q >= last) {
        Rj[q] = yj[T - 1];
        continue;
      }
      // The last point at or below Q, as findInterval() finds it.
      while (i + 1 < T - 1 && xj[i + 1] + off <= Q) ++i;
      const double xi = xj[i] + off, xn = xj[i + 1] + off;
      Rj[q] = yj[i] + (yj[i + 1] - yj[i]) / (xn - xi) * (Q - xi);
    }
  }
  if (Rf_asLogical(loo) == TRUE && N > 1) {
    // loo_template(): the row sums accumulate curve by curve in long double
    // as rowSums() does, then each curve's own values come off.
    long double* rs = reinterpret_cast<long double*>(R_alloc(G, sizeof(long double)));
    for (int q = 0; q < G; ++q) rs[q] = 0.0;
    for (int j = 0; j < N; ++j) {
      const double* Rj = R + static_cast<std::size_t>(j) * G;
      for (int q = 0; q < G; ++q) rs[q] += Rj[q];
    }
    const double d = N - 1;
    for (int j = 0; j < N; ++j) {
      double* Rj = R + static_cast<std::size_t>(j) * G;
      for (int q = 0; q < G; ++q) Rj[q] = (static_cast<double>(rs[q]) - Rj[q]) / d;
    }
  }
  UNPROTECT(1);
  return out;
}

namespace {

// The number of x at or below q (x sorted).
inline std::size_t count(const double* x, std::size_t n, double q) {
  std::size_t lo = 0, hi = n;  // x[0..lo) <= q, x[hi..n) > q
  while (lo < hi) {
    const std::size_t mid = lo + (hi - lo) / 2;
    if (x[mid] <= q) {
      lo = mid + 1;
    } else {
      hi = mid;
    }
  }
  return lo;
}

// findInterval(q, x, all.inside = TRUE) from that count: kept within
// 1..n-1; 1-based.
inline std::size_t inside(std::size_t c, std::size_t n) {
  return c < 1 ? 1 : (c > n - 1 ? n - 1 : c);
}

inline std::size_t interval(const double* x, std::size_t n, double q) {
  return inside(count(x, n, q), n);
}

}  // namespace

extern "C" SEXP pabumpRC(SEXP par, SEXP amps, SEXP x, SEXP u) {
  for (SEXP v : {par, amps, x, u}) {
    if (TYPEOF(v) != REALSXP) Rf_error("`pabumpRC` takes doubles.");
  }
  const double centre = REAL(par)[0], left = REAL(par)[1], right = REAL(par)[2];
  const int A = Rf_length(amps), X = Rf_length(x), U = Rf_length(u);
  if (X < 2 || A < 1 || U < 1) Rf_error("`pabumpRC`: bad sizes.");
  const double* av = REAL(amps);
  const double* xv = REAL(x);
  const double* uv = REAL(u);
  const std::size_t n = static_cast<std::size_t>(X) * A;
  double* fx = reinterpret_cast<double*>(R_alloc(n, sizeof(double)));
  double* tv = reinterpret_cast<double*>(R_alloc(n, sizeof(double)));
  const double lw = centre - left, rw = right - centre;
  const double m = lw < rw ? lw : rw;
  const double span = 4 * (right - left);
  // bump_table(): each point z of the identity line, moved perpendicular to
  // it by d a, maps z - d a to z + d a; one column per amplitude, offset by
  // its index times the span so that one search serves all columns.
  for (int k = 0; k < A; ++k) {
    const double off = static_cast<double>(k) * span;
    for (int i = 0; i < X; ++i) {
      const double xi = xv[i];
      const double W = xi < 0 ? lw : rw;
      const double t = 1 - xi * xi;
      const double d = m * 0.649519052838329 * (t * t);
      const double z = centre + W * xi;
      const double da = d * av[k];
      const std::size_t e = static_cast<std::size_t>(k) * X + i;
      fx[e] = (z - da) + off;
      tv[e] = z + da;
    }
  }
  SEXP out = PROTECT(Rf_allocMatrix(REALSXP, U, A));
  double* w = REAL(out);
  // The times rise from column to column, so the interval of one is found
  // by walking on from the last one's (a search when a time falls back).
  std::size_t at = 0;  // fx[0..at) <= the last q
  double last = -INFINITY;
  for (int k = 0; k < A; ++k) {
    const double off = static_cast<double>(k) * span;
    for (int j = 0; j < U; ++j) {
      const double q = uv[j] + off;
      if (q < last) {
        at = count(fx, n, q);
      } else {
        while (at < n && fx[at] <= q) ++at;
      }
      last = q;
      const std::size_t i = inside(at, n) - 1;
      w[static_cast<std::size_t>(k) * U + j] =
          tv[i] + (tv[i + 1] - tv[i]) / (fx[i + 1] - fx[i]) * (q - fx[i]);
    }
  }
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
  const double* x = REAL(W);
  const double* Y = REAL(y);
  const std::size_t NT = static_cast<std::size_t>(N) * T;
  SEXP out = PROTECT(Rf_allocVector(REALSXP, M));
  // pair_rms(): for each curve m, the sum over every point of every curve
  // of its value minus curve m's interpolated at its time (zero for curve
  // m's own points), accumulated in long double as sum() does.
  for (int q = 0; q < M; ++q) {
    const int mc = INTEGER(others)[q] - 1;
    const double* wm = x + static_cast<std::size_t>(mc) * T;
    const double* ym = Y + static_cast<std::size_t>(mc) * T;
    const std::size_t own = static_cast<std::size_t>(mc) * T;
    long double sum = 0.0;
    for (std::size_t e = 0; e < NT; ++e) {
      const double X = x[e];
      const std::size_t i = interval(wm, static_cast<std::size_t>(T), X) - 1;
      double v = ym[i] + (ym[i + 1] - ym[i]) / (wm[i + 1] - wm[i]) * (X - wm[i]);
      if (X < wm[0]) v = ym[0];
      if (X > wm[T - 1]) v = ym[T - 1];
      double d = Y[e] - v;
      if (e >= own && e < own + static_cast<std::size_t>(T)) d = 0;
      sum += d * d;
    }
    REAL(out)[q] = static_cast<double>(sum);
  }
  UNPROTECT(1);
  return out;
}
