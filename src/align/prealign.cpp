#include "numeric/fparith.h"  // first: no fused multiply-adds

#include "align/prealign.h"

#include <cmath>
#include <cstddef>
#include <cstring>

namespace {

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
inline double oldwarp(const Oldertable& o, double u, int col) {
  const double p = (u - o.u0) / o.h;
  const double i = clampd(rfloor(p), 0, o.U - 2);
  const double f = p - i;
  const std::size_t k = static_cast<std::size_t>(col) * o.U + static_cast<std::size_t>(i);
  return o.tab[k] + f * (o.tab[k + 1] - o.tab[k]);
}

// bump_apply() of time v at amplitude column base `col0` (0-based offset of
// the lower amplitude column) and fraction g between it and the next.
inline double bumpwarp(const Bumptable& b, double v, std::size_t col0, double g) {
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

void cellmisfits(const double* time, const double* y, int T, int N, const double* L,
                 const Templategrid& grid, const double* S, const double* A, int C,
                 const Bumptable* bump, const Oldertable* older, double* rows, double* misfit) {
  const double g0 = grid.g0, gh = grid.h;
  const int G = grid.G;
  // With one set of times for every curve and no older components, a curve
  // whose cell has the shift and amplitude of the one before has its
  // warped times, and so its grid rows.
  bool shared = !older;
  for (int j = 1; j < N && shared; ++j) {
    shared = std::memcmp(time, time + static_cast<std::size_t>(j) * T, T * sizeof(double)) == 0;
  }
  for (int c = 0; c < C; ++c) {
    for (int j = 0; j < N; ++j) {
      const std::size_t cell = static_cast<std::size_t>(c) * N + j;
      const double s = S[cell];
      const bool again = shared && j > 0 && std::memcmp(&S[cell], &S[cell - 1], sizeof s) == 0 &&
                         std::memcmp(&A[cell], &A[cell - 1], sizeof s) == 0;
      const double* tj = time + static_cast<std::size_t>(j) * T;
      if (!again) {
        std::size_t col0 = 0;
        double g = 0;
        if (bump) {
          const double q = (A[cell] + bump->amax) / bump->ha;
          const double k = clampd(rfloor(q), 0, bump->A - 2);
          col0 = static_cast<std::size_t>(k) * static_cast<std::size_t>(bump->U);
          g = q - k;
        }
        for (int i = 0; i < T; ++i) {
          double w = tj[i] + s;
          if (older) w = oldwarp(*older, w, j);
          if (bump) w = bumpwarp(*bump, w, col0, g);
          // grid_row(): the nearest grid row, 1-based, truncated as
          // as.integer() truncates.
          rows[i] = rtrunc((w - g0) / gh + 1.5);
        }
      }
      const double* yj = y + static_cast<std::size_t>(j) * T;
      const double* Lj = L + static_cast<std::size_t>(j) * G - 1;
      long double sum = 0.0;
      for (int i = 0; i < T; ++i) {
        const double r = rows[i];
        const double e = r >= 1 && r <= G ? yj[i] - Lj[static_cast<std::size_t>(r)] : NAN;
        sum += e * e;
      }
      misfit[cell] = static_cast<double>(sum) / T;
    }
  }
}

void gridvalues(const double* W, const double* y, int T, int N, const double* grid, int G,
                double* R) {
  // registered_grid() joins the curves' times one after another, curve j's
  // offset by j times a span that keeps the joined times increasing, and
  // interpolates at the grid offset the same way: the offsets enter the
  // arithmetic, so they are applied here too.
  double lo = W[0], hi = W[0];
  const std::size_t NT = static_cast<std::size_t>(N) * T;
  for (std::size_t e = 0; e < NT; ++e) {
    if (W[e] < lo) lo = W[e];
    if (W[e] > hi) hi = W[e];
  }
  const double span = 2 * (grid[G - 1] - grid[0]) + hi - lo;
  for (int j = 0; j < N; ++j) {
    const double off = static_cast<double>(j) * span;
    const double* xj = W + static_cast<std::size_t>(j) * T;
    const double* yj = y + static_cast<std::size_t>(j) * T;
    const double first = xj[0] + off, last = xj[T - 1] + off;
    double* Rj = R + static_cast<std::size_t>(j) * G;
    int i = 0;  // the interval of the last grid time: the grid increases
    for (int q = 0; q < G; ++q) {
      const double Q = grid[q] + off;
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
}

void leaveoneout(double* R, int G, int N, long double* rowsums) {
  // The row sums accumulate curve by curve in long double as rowSums()
  // does, then each curve's own values come off.
  for (int q = 0; q < G; ++q) rowsums[q] = 0.0;
  for (int j = 0; j < N; ++j) {
    const double* Rj = R + static_cast<std::size_t>(j) * G;
    for (int q = 0; q < G; ++q) rowsums[q] += Rj[q];
  }
  const double d = N - 1;
  for (int j = 0; j < N; ++j) {
    double* Rj = R + static_cast<std::size_t>(j) * G;
    for (int q = 0; q < G; ++q) Rj[q] = (static_cast<double>(rowsums[q]) - Rj[q]) / d;
  }
}

void bumpvalues(double centre, double left, double right, const double* amps, int A,
                const double* x, int X, const double* u, int U, double* fx, double* tv, double* w) {
  const std::size_t n = static_cast<std::size_t>(X) * A;
  const double lw = centre - left, rw = right - centre;
  const double m = lw < rw ? lw : rw;
  const double span = 4 * (right - left);
  // bump_table(): each point z of the identity line, moved perpendicular to
  // it by d a, maps z - d a to z + d a; one column per amplitude, offset by
  // its index times the span so that one search serves all columns.
  for (int k = 0; k < A; ++k) {
    const double off = static_cast<double>(k) * span;
    for (int i = 0; i < X; ++i) {
      const double xi = x[i];
      const double W = xi < 0 ? lw : rw;
      const double t = 1 - xi * xi;
      const double d = m * 0.649519052838329 * (t * t);
      const double z = centre + W * xi;
      const double da = d * amps[k];
      const std::size_t e = static_cast<std::size_t>(k) * X + i;
      fx[e] = (z - da) + off;
      tv[e] = z + da;
    }
  }
  // The times rise from column to column, so the interval of one is found
  // by walking on from the last one's (a search when a time falls back).
  std::size_t at = 0;  // fx[0..at) <= the last q
  double last = -INFINITY;
  for (int k = 0; k < A; ++k) {
    const double off = static_cast<double>(k) * span;
    for (int j = 0; j < U; ++j) {
      const double q = u[j] + off;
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
}

double pairsum(const double* W, const double* y, int T, int N, int m) {
  const std::size_t NT = static_cast<std::size_t>(N) * T;
  const double* wm = W + static_cast<std::size_t>(m) * T;
  const double* ym = y + static_cast<std::size_t>(m) * T;
  const std::size_t own = static_cast<std::size_t>(m) * T;
  long double sum = 0.0;
  for (std::size_t e = 0; e < NT; ++e) {
    const double X = W[e];
    const std::size_t i = interval(wm, static_cast<std::size_t>(T), X) - 1;
    double v = ym[i] + (ym[i + 1] - ym[i]) / (wm[i + 1] - wm[i]) * (X - wm[i]);
    if (X < wm[0]) v = ym[0];
    if (X > wm[T - 1]) v = ym[T - 1];
    double d = y[e] - v;
    if (e >= own && e < own + static_cast<std::size_t>(T)) d = 0;
    sum += d * d;
  }
  return static_cast<double>(sum);
}
