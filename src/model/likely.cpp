/*
 * Evaluates the log posterior of curves aligned by shifts and warps: the log prior plus a weighted
 * average of log-likelihoods over ordered pairs of curves. The prior is formed in two parts: a
 * head that can reject a state before the curves are warped, and a tail that needs the last
 * curve's shift and amplitudes, which are derived from the other curves'. Between the two, the
 * curves' warped times are written into the workspace, where the pair comparison reads them
 * through the sorted sum, the masked loop or the plain loop. The order of the products and sums
 * matters, because a cached evaluation has to give the same doubles.
 */
#include "numeric/fparith.h"  // first: no fused multiply-adds

#include "model/likely.h"
#include "model/sortedsum.h"
#include "numeric/exactsum.h"
#include "numeric/normtab.h"

#include <cmath>
#include <cstddef>

// Tables are stored row by row with ncol columns, so bin j of column q sits at j * ncol + q, and
// edge has one row more than height. Bins share their edges: an x exactly on the edge between bins
// 2 and 3 takes bin 2's height, as the scan goes upwards. An x outside the table, or a NaN, gives
// the neutral factor 1.
double histfactor(double x, const double* height, const double* edge, int q, int ncol) {
  for (int j = 0; j < kBins; ++j) {
    if (edge[j * ncol + q] <= x && x <= edge[(j + 1) * ncol + q]) return height[j * ncol + q];
  }
  return 1.0;
}

double priorhead(const double* theta, const double* shift, int K, int N, const PriorTables& pt,
                 double trange, double priorsd, double* pnormtab, double bound) {
  double prod = 1.0;
  if (K > 1) {
    // The amplitude tables have one column per component and free curve, K * (N - 1) in all, with
    // component k's columns starting at k * (N - 1).
    const int acol = K * (N - 1);
    for (int k = 0; k < K - 1; ++k) {
      prod *= histfactor(theta[centre_at(K, k)], pt.cheight, pt.cedge, k, K);
      prod *= histfactor(theta[left_at(K, k)], pt.lheight, pt.ledge, k, K);
      prod *= histfactor(theta[right_at(K, k)], pt.rheight, pt.redge, k, K);
      for (int i = 0; i < N - 1; ++i) {
        prod *= histfactor(theta[amp_at(K, N, k, i)], pt.aheight, pt.aedge, k * (N - 1) + i, acol);
      }
    }
  }
  if (N > 1) {
    // The shift prior scales with the time range: for trange = 10, priorsd = 1 and bound = 0.25,
    // the sd is 2.5 and the cut is at -2.5 and 2.5.
    const double sds = trange * (0.25 * priorsd);
    const double q = trange * bound;
    for (int i = 0; i < N - 1; ++i) {
      prod *= denstnormal(shift[i], 0, sds, -q, q, pnormtab);
      prod *= denstnormal(theta[amp_at(K, N, K - 1, i)], 0, priorsd, -1, 1, pnormtab);
    }
  }
  return prod;
}

double priortail(double prod, double lastshift, const double* lastamp, int K, double trange,
                 double priorsd, double* pnormtab, double bound) {
  const double sds = trange * (0.25 * priorsd);
  const double q = trange * bound;
  prod *= denstnormal(lastshift, 0, sds, -q, q, pnormtab);
  for (int k = K - 1; k >= 0; --k) prod *= denstnormal(lastamp[k], 0, priorsd, -1, 1, pnormtab);
  return prod;
}

int headfactors(int K, int N) { return (K - 1) * (N + 2) + 2 * (N - 1); }

// Decodes the factor number, so it must change together with priorhead() and headlog(). With K = 3
// and N = 4 there are 12 older factors and 6 newer ones: e = 9 gives k = 1, j = 3, the amplitude
// of component 1 on curve 0; e = 15 is 3 past the older ones, so i = 1 and odd, the newest
// amplitude of curve 1.
double headinput(const double* theta, const double* shift, int K, int N, int e) {
  const int older = (K - 1) * (N + 2);
  if (e < older) {
    const int k = e / (N + 2), j = e % (N + 2);
    if (j == 0) return theta[centre_at(K, k)];
    if (j == 1) return theta[left_at(K, k)];
    if (j == 2) return theta[right_at(K, k)];
    return theta[amp_at(K, N, k, j - 3)];
  }
  const int i = (e - older) / 2;
  return (e - older) % 2 == 0 ? shift[i] : theta[amp_at(K, N, K - 1, i)];
}

// The exponent is added as it stands and never passed through exp(), so an x many sds from the
// mean does not underflow to zero first. x itself is not tested against the bounds; the caller
// keeps it within them.
double logtnormal(double x, double mean, double sd, double lower, double upper, double* pnormtab) {
  const double d = x - mean;
  const double z = ptab((upper - mean) / sd, pnormtab) - ptab((lower - mean) / sd, pnormtab);
  return -(d * d) / (2 * (sd * sd)) + std::log((1 / sd) / (sd * 2.5066282745951782)) - std::log(z);
}

// Takes x from the caller instead of reading the state, so one factor can be evaluated alone. A
// histogram height of 0 gives minus infinity, which priorfront() turns into a rejection.
double headlog(const Model& m, int e, double x) {
  const int K = m.K, N = m.N;
  const int older = (K - 1) * (N + 2);
  const PriorTables& pt = m.pt;
  if (e < older) {
    const int k = e / (N + 2), j = e % (N + 2);
    if (j == 0) return std::log(histfactor(x, pt.cheight, pt.cedge, k, K));
    if (j == 1) return std::log(histfactor(x, pt.lheight, pt.ledge, k, K));
    if (j == 2) return std::log(histfactor(x, pt.rheight, pt.redge, k, K));
    return std::log(histfactor(x, pt.aheight, pt.aedge, k * (N - 1) + j - 3, K * (N - 1)));
  }
  // Past the older components, odd offsets are amplitudes, cut at -1 and 1, and even ones are
  // shifts.
  if ((e - older) % 2 == 1) return logtnormal(x, 0, m.priorsd, -1, 1, m.pnormtab);
  const double trange = m.tmax - m.tmin;
  const double sds = trange * (0.25 * m.priorsd);
  const double q = trange * m.shiftbound;
  return logtnormal(x, 0, sds, -q, q, m.pnormtab);
}

double logtail(double sum, double lastshift, const double* lastamp, int K, double trange,
               double priorsd, double* pnormtab, double bound) {
  const double sds = trange * (0.25 * priorsd);
  const double q = trange * bound;
  sum = sum + logtnormal(lastshift, 0, sds, -q, q, pnormtab);
  for (int k = K - 1; k >= 0; --k) sum = sum + logtnormal(lastamp[k], 0, priorsd, -1, 1, pnormtab);
  return sum;
}

// One forward pass over both rows: e remembers the segment of the previous reference time, and the
// search resumes there, which is valid only because x increases. An X on a knot shared by two
// segments takes the first one found.
void interprow(const double* x, const double* g, const double* y, int T, double* out) {
  int e = 0;
  for (int V = 0; V < T; ++V) {
    const double X = x[V];
    for (int s = e; s < T - 1; ++s) {
      if (g[s] <= X && X <= g[s + 1]) {
        // With g = 0, 1, 2 and y = 0, 10, 30, X = 1.5 falls in segment 1 and gives 10 + 20 / 1 *
        // 0.5 = 20.
        out[V] = y[s] + (y[s + 1] - y[s]) / (g[s + 1] - g[s]) * (X - g[s]);
        // Stays on s, not s + 1, since the next reference time may fall in the same segment.
        e = s;
        break;
      }
    }
    if (X > g[T - 1]) out[V] = y[T - 1];
    if (X < g[0]) out[V] = y[0];
  }
}

bool inorder(const double* w, std::size_t stride, int n, int T) {
  for (int j = 0; j < n; ++j) {
    const double* x = w + static_cast<std::size_t>(j) * stride;
    // Needed for T = 1, where the comparison below does not run; in longer rows that comparison
    // also catches a NaN.
    if (T > 0 && std::isnan(x[0])) return false;
    for (int i = 1; i < T; ++i) {
      // Written as a negated >= so that a NaN on either side fails too; equal neighbouring times
      // pass.
      if (!(x[i] >= x[i - 1])) return false;
    }
  }
  return true;
}

// Each bump is a triple of left end, peak and right end, adding (1 - u^2)^2: 1 at the peak, 0 at
// and beyond the ends. For the triple 0, 2, 6, both t = 1 and t = 4 have |u| = 0.5 and add 0.5625.
// The strict comparisons keep both divisors above zero, and t equal to the peak goes to the left
// branch. Overlapping bumps add up.
extern "C" double kernel(double* bumps, double t, int B) {
  double sum = 0;
  for (int b = 0; b < B; ++b) {
    const double lb = bumps[3 * b], mb = bumps[3 * b + 1], rb = bumps[3 * b + 2];
    if (mb < t && t < rb) {
      const double u = (t - mb) / (rb - mb);
      const double w = 1 - u * u;
      sum += w * w;
    } else if (lb < t && t <= mb) {
      const double u = (t - mb) / (mb - lb);
      const double w = 1 - u * u;
      sum += w * w;
    }
  }
  return sum;
}

void maskedpair(const Model& md, const double* y, const double* x, const double* g, int r, int m,
                double sigma, double* vbump, double* vweight, bool offset, double* psa,
                double* psb) {
  const int T = md.T, B = md.B;
  const std::size_t rr = static_cast<std::size_t>(r) * T, mm = static_cast<std::size_t>(m) * T;
  const double* yr = y + rr;
  const double* ym = y + mm;
  const unsigned char* obr = md.observed.point + rr;
  const unsigned char* obm = md.observed.point + mm;
  const int first = md.observed.first[m], last = md.observed.last[m];
  double sa = 0.0, sb = 0.0, sd = 0.0, sp = 0.0;
  int n = 0, e = 0;
  for (int V = 0; V < T; ++V) {
    const double X = x[V];
    int seg = -1;
    for (int s = e; s < T - 1; ++s) {
      if (g[s] <= X && X <= g[s + 1]) {
        seg = s;
        e = s;
        break;
      }
    }
    double value = 0.0;
    bool enters = false;
    // The end tests come before the segment test, because a time past the last observed point may
    // still lie in a segment made of missing points.
    if (X > g[last]) {
      value = ym[last];
      enters = true;
    } else if (X < g[first]) {
      value = ym[first];
      enters = true;
    } else if (seg >= 0) {
      value = ym[seg] + (ym[seg + 1] - ym[seg]) / (g[seg + 1] - g[seg]) * (X - g[seg]);
      // With curve m's points observed as 1, 1, 0, 1, a time inside segment 0 enters, while one
      // inside segment 1 or 2 does not; the value interpolated there is discarded.
      enters = obm[seg] && obm[seg + 1];
    }
    if (!enters || !obr[V]) continue;
    const double v = noisevar(sigma, kernel(vbump, X, B), vweight, B);
    const double d = yr[V] - value;
    sa = sa + d * d / (2 * v);
    sb = sb + std::log(std::sqrt(6.283185307 * v));
    if (offset) {
      sd = sd + d / (2 * v);
      sp = sp + 1 / (2 * v);
    }
    ++n;
  }
  // When no point entered, sp is 0 and the offset terms would divide 0 by 0.
  if (offset && n > 0) {
    sa = offsetsa(sa, sd, sp);
    sb = offsetsb(sb, sp);
  }
  *psa = sa;
  *psb = sb;
}

bool priorfront(const Model& md, const double* theta, const double* shift, double* prod) {
  const int N = md.N, K = md.K;
  if (md.logprior) {
    const int H = headfactors(K, N);
    double sum = 0.0;
    for (int e = 0; e < H; ++e) sum = sum + headlog(md, e, headinput(theta, shift, K, N, e));
    *prod = sum;
    // In log space a zero density shows as minus infinity; in the product form below it shows as
    // 0.0.
    return sum != -INFINITY;
  }
  *prod = priorhead(theta, shift, K, N, md.pt, md.tmax - md.tmin, md.priorsd, md.pnormtab,
                    md.shiftbound);
  return !((K > 1 || N > 1) && *prod == 0.0);
}

double priorback(const Model& md, double prod, double lastshift, const double* lastamp) {
  const double trange = md.tmax - md.tmin;
  if (md.logprior) {
    return logtail(prod, lastshift, lastamp, md.K, trange, md.priorsd, md.pnormtab, md.shiftbound);
  }
  return priortail(prod, lastshift, lastamp, md.K, trange, md.priorsd, md.pnormtab, md.shiftbound);
}

// Free offsets 1 and -3 give the last curve 2. With N = 1 there are no free curves, and both slots
// become 0.
void lastheights(double* height, int N) {
  double A = 0.0, L = 0.0;
  for (int j = 0; j < N - 1; ++j) {
    A = A - height[offset_at(N, j)];
    L = L - height[logscale_at(N, j)];
  }
  height[offset_at(N, N - 1)] = A;
  height[logscale_at(N, N - 1)] = L;
}

double offsetsd(const Model& m) {
  const double r = m.ymax - m.ymin;
  return r > 0 ? r : 1.0;
}

double heightprior(const Model& m, const double* height) {
  const int N = m.N;
  const double sa = offsetsd(m), sl = kLogscaleSd;
  const double ca = -std::log(sa * 2.5066282745951782), cl = -std::log(sl * 2.5066282745951782);
  double sum = 0.0;
  for (int i = 0; i < N - 1; ++i) {
    const double a = height[offset_at(N, i)] / sa;
    const double l = height[logscale_at(N, i)] / sl;
    sum = sum + (ca - 0.5 * (a * a));
    sum = sum + (cl - 0.5 * (l * l));
  }
  return sum;
}

void scaledrow(const double* y, const double* height, int N, int T, int j, double* out) {
  const double a = height[offset_at(N, j)];
  const double e = std::exp(height[logscale_at(N, j)]);
  const double* yj = y + static_cast<std::size_t>(j) * T;
  double* o = out + static_cast<std::size_t>(j) * T;
  for (int V = 0; V < T; ++V) o[V] = (yj[V] - a) / e;
}

void scaledvalues(const Model& m, double* height, double* out) {
  // Must come first: row N - 1 below reads the two slots this writes, and would otherwise be
  // scaled with those of an earlier state.
  lastheights(height, m.N);
  for (int j = 0; j < m.N; ++j) scaledrow(m.yobs, height, m.N, m.T, j, out);
}

double logposterior(const Model& md, double* theta, double* vweight, double* vbump, double* shift,
                    const Workspace& ws, double weight) {
  // The null height is valid only while md.amplitude is not kAmplitudeScale; with that setting it
  // would be dereferenced.
  return logposteriorh(md, theta, vweight, vbump, shift, nullptr, ws, weight);
}

double logposteriorh(const Model& md, double* theta, double* vweight, double* vbump, double* shift,
                     double* height, const Workspace& ws, double weight) {
  const int N = md.N, T = md.T, K = md.K, B = md.B;
  lastamps(theta, K, N, ws.lastamp);
  double prod = 0.0;
  // Leaves before the warp, so on a rejection shift[N - 1] and the warped times still belong to an
  // earlier state.
  if (!priorfront(md, theta, shift, &prod)) return 0.0;
  const bool scaled = md.amplitude == kAmplitudeScale;
  const double* yobs = md.yobs;
  if (scaled) {
    scaledvalues(md, height, ws.yscaled);
    yobs = ws.yscaled;
  }

  widths(theta, K, ws.lwidth, ws.rwidth);
  double S = 0.0;
  for (int j = 0; j < N; ++j) {
    if (j < N - 1) {
      // S runs as minus the sum of the free shifts: 0.5 and -0.2 leave -0.3 for the last curve. It
      // is stored in shift[N - 1] before that curve's times are shifted below.
      S = S - shift[j];
      for (int k = 0; k < K; ++k) ws.curamp[k] = theta[amp_at(K, N, k, j)];
    } else {
      for (int k = 0; k < K; ++k) ws.curamp[k] = ws.lastamp[k];
      shift[N - 1] = S;
    }
    double* w = ws.warped + static_cast<std::size_t>(j) * T;
    const double* t = md.tobs + static_cast<std::size_t>(j) * T;
    for (int i = 0; i < T; ++i) w[i] = t[i] + shift[j];
    warp3(theta, ws.curamp, ws.lwidth, ws.rwidth, w, T, N, K, md.tmin, md.tmax);
  }
  // Can only run after the loop, which is what fills shift[N - 1].
  prod = priorback(md, prod, shift[N - 1], ws.lastamp);

  const double sigma = theta[sigma_at(K, N)];
  // Widened before multiplying: N = 50000 gives 2499950000 pairs, beyond a 32-bit int.
  const double pairs = static_cast<double>(static_cast<long long>(N) * (N - 1));
  const bool offset = md.amplitude == kAmplitudeOffset;
  double ell = 0.0;
  // The per-pair offsets need each pair's own weighted mean difference, which
  // the sorted sums do not give: that case keeps the pair loop, as do
  // missing points. The per-curve heights only change the values compared.
  const bool masked = md.observed.point != nullptr;
  if (md.sortedsum && !offset && !masked) {
    const double sum = sortedpairsum(ws.warped, static_cast<std::size_t>(T), yobs, N, T, sigma,
                                     vbump, B, vweight, ws.order);
    // With a single curve pairs is 0, and the reciprocal would be infinite.
    ell = N < 2 ? 0.0 : -((1 / pairs) * sum);
    if (scaled) return posteriorof(md, prod, weight, ell) + heightprior(md, height);
    return posteriorof(md, prod, weight, ell);
  }
  Exactsum total;
  if (md.exactsum) exactclear(&total);
  for (int r = 0; r < N && masked; ++r) {
    const double* x = ws.warped + static_cast<std::size_t>(r) * T;
    for (int m = 0; m < N; ++m) {
      if (m == r) continue;
      double sa = 0.0, sb = 0.0;
      maskedpair(md, yobs, x, ws.warped + static_cast<std::size_t>(m) * T, r, m, sigma, vbump,
                 vweight, offset, &sa, &sb);
      if (md.exactsum) {
        exactadd(&total, sa + sb);
      } else {
        ell = ell - (1 / pairs) * (sa + sb);
      }
    }
  }
  for (int r = 0; r < N && !masked; ++r) {
    const double* x = ws.warped + static_cast<std::size_t>(r) * T;
    for (int m = 0; m < N; ++m) {
      const std::size_t off = static_cast<std::size_t>(m) * T;
      // Rows of ws.interp are overwritten for each reference curve r; row r is filled as well, but
      // the pair loop skips it.
      interprow(x, ws.warped + off, yobs + off, T, ws.interp + off);
    }
    const double* yr = yobs + static_cast<std::size_t>(r) * T;
    for (int m = 0; m < N; ++m) {
      if (m == r) continue;
      const double* im = ws.interp + static_cast<std::size_t>(m) * T;
      double sa = 0.0, sb = 0.0, sd = 0.0, sp = 0.0;
      for (int V = 0; V < T; ++V) {
        const double v = noisevar(sigma, kernel(vbump, x[V], B), vweight, B);
        const double d = yr[V] - im[V];
        sa = sa + d * d / (2 * v);
        // The literal has to match the ones in maskedpair() and in logterm() of the sorted sum, or
        // the paths would differ in their last digits.
        sb = sb + std::log(std::sqrt(6.283185307 * v));
        if (offset) {
          sd = sd + d / (2 * v);
          sp = sp + 1 / (2 * v);
        }
      }
      // Needs no count check as in maskedpair(): all T points enter here.
      if (offset) {
        sa = offsetsa(sa, sd, sp);
        sb = offsetsb(sb, sp);
      }
      if (md.exactsum) {
        exactadd(&total, sa + sb);
      } else {
        ell = ell - (1 / pairs) * (sa + sb);
      }
    }
  }
  if (md.exactsum) ell = -((1 / pairs) * exactvalue(&total));
  // The height prior is added outside the weight, so lowering the weight softens the likelihood
  // alone.
  if (scaled) return posteriorof(md, prod, weight, ell) + heightprior(md, height);
  return posteriorof(md, prod, weight, ell);
}

extern "C" double likely(double* theta, double* vweight, double* vbump, int B, double* shift,
                         double* tobs, double* yobs, int K, int N, int T, double* cheight,
                         double* lheight, double* rheight, double* aheight, double* cedge,
                         double* ledge, double* redge, double* aedge, double tmin, double tmax,
                         double priorsd, double* warped, double* interp, double* lwidth,
                         double* rwidth, double* lastamp, double* curamp, double* pnormtab) {
  // The initialisers follow the member order of Model. The value range can be 0 here, because
  // offsetsd() reads it only for kAmplitudeScale.
  const Model md = {N,
                    T,
                    K,
                    B,
                    tobs,
                    yobs,
                    tmin,
                    tmax,
                    0.0,
                    0.0,
                    priorsd,
                    pnormtab,
                    {cheight, lheight, rheight, aheight, cedge, ledge, redge, aedge},
                    kAmplitudeNone};
  const Workspace ws = {warped, interp, lwidth, rwidth, lastamp, curamp};
  return logposterior(md, theta, vweight, vbump, shift, ws, 1.0);
}
