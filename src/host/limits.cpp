#include "host/limits.h"
#include "host/setup.h"
#include "model/state.h"

#include <cmath>
#include <cstdio>

namespace {

// Each check returns false with the message written, so checkcall reads as
// a list of conditions.
bool fail(char* msg, std::size_t len, const char* text) {
  std::snprintf(msg, len, "%s", text);
  return false;
}

bool checksizes(const CallArgs& a, char* msg, std::size_t len) {
  char text[256];
  if (a.N < 1) {
    std::snprintf(text, sizeof text, "`ncurve` must be at least 1, not %d.", a.N);
    return fail(msg, len, text);
  }
  if (a.T < 2) {
    std::snprintf(text, sizeof text, "`npoint` must be at least 2, not %d.", a.T);
    return fail(msg, len, text);
  }
  if (a.K < 1) {
    std::snprintf(text, sizeof text, "`ncomp` must be at least 1, not %d.", a.K);
    return fail(msg, len, text);
  }
  if (a.B < 0) {
    std::snprintf(text, sizeof text, "`nbump` must be at least 0, not %d.", a.B);
    return fail(msg, len, text);
  }
  if (a.nsweep < 0) {
    std::snprintf(text, sizeof text, "`nsweep` must be at least 0, not %d.", a.nsweep);
    return fail(msg, len, text);
  }
  if (a.nburn < 0) {
    std::snprintf(text, sizeof text, "`nburn` must be at least 0, not %d.", a.nburn);
    return fail(msg, len, text);
  }
  const long long N = a.N, T = a.T, K = a.K, B = a.B;
  const long long P = (N + 2) * K + 1;
  if (P > kMaxLength || 29 * K * (N + 2) > kMaxLength) {
    std::snprintf(text, sizeof text,
                  "`ncurve` and `ncomp` give P = (N+2)K+1 = %lld parameters; the prior tables "
                  "29K(N+2) and P must stay within %lld.",
                  P, kMaxLength);
    return fail(msg, len, text);
  }
  if (N * T > kMaxLength) {
    std::snprintf(text, sizeof text,
                  "`ncurve` * `npoint` = %lld points exceeds the limit of %lld.", N * T,
                  kMaxLength);
    return fail(msg, len, text);
  }
  const long long M = a.niter > a.nburn ? static_cast<long long>(a.niter) - a.nburn : 0;
  if (M * P > kMaxLength || M * (N - 1) > kMaxLength || M * 3 * B > kMaxLength) {
    std::snprintf(text, sizeof text,
                  "`niter` - `nburn` = %lld stored rows of %lld parameters exceed the chain "
                  "length limit of %lld elements.",
                  M, P, kMaxLength);
    return fail(msg, len, text);
  }
  const long long older = K > 2 ? K - 1 : 1;
  if (30LL * a.nsweep * older > kMaxWindowCount) {
    std::snprintf(text, sizeof text,
                  "`nsweep` = %d is too large: 30 * nsweep * max(1, ncomp - 1) must stay "
                  "below 2^32.",
                  a.nsweep);
    return fail(msg, len, text);
  }
  if (!(a.priorsd > 0)) {
    std::snprintf(text, sizeof text, "`priorsd` must be greater than 0, not %g.", a.priorsd);
    return fail(msg, len, text);
  }
  return true;
}

bool checktimes(const CallArgs& a, double trange, char* msg, std::size_t len) {
  char text[256];
  for (int j = 0; j < a.N; ++j) {
    const double* t = a.tobs + static_cast<std::size_t>(j) * a.T;
    for (int i = 1; i < a.T; ++i) {
      if (!(t[i] > t[i - 1])) {
        std::snprintf(text, sizeof text,
                      "`tobs` must increase strictly within each curve; curve %d has time %g "
                      "at point %d after %g.",
                      j + 1, t[i], i + 1, t[i - 1]);
        return fail(msg, len, text);
      }
    }
  }
  if (!(trange > 0)) return fail(msg, len, "`tobs` must span a time range greater than 0.");
  return true;
}

bool checkbumps(const CallArgs& a, double tmin, double tmax, char* msg, std::size_t len) {
  const double trange = tmax - tmin;
  const double gap = trange / 100;
  const double top = tmax + 0.1 * trange + gap;
  const double* v = a.vbumpstart;
  char text[320];
  double prev = tmin - gap;  // the first left end may sit on its lower bound
  for (int e = 0; e < 3 * a.B; ++e) {
    const double lower = e == 0 ? prev : prev + gap;
    const double upper = e + 1 < 3 * a.B ? v[e + 1] - gap : top;
    if (!(v[e] >= lower && v[e] <= upper)) {
      std::snprintf(text, sizeof text,
                    "`vbumpstart` must hold left end, centre, right end of each bump in "
                    "increasing order, at least %g (a hundredth of the time range) apart, from "
                    "%g to %g; element %d is %g.",
                    gap, tmin - gap, top, e + 1, v[e]);
      return fail(msg, len, text);
    }
    prev = v[e];
  }
  return true;
}

bool inside(double x, double lo, double hi) { return x >= lo && x <= hi; }

bool checkolder(const CallArgs& a, double trange, double yrange, char* msg, std::size_t len) {
  const int N = a.N, K = a.K, K1 = K - 1, B = a.B;
  const PriorTables pt = prior_tables(const_cast<double*>(a.priortab), K, N);
  const double* th = a.thetachain;
  const int acol = K * (N - 1);
  char text[320];
  for (int k = 0; k < K1; ++k) {
    const double c = th[centre_at(K1, k)], l = th[left_at(K1, k)], r = th[right_at(K1, k)];
    const bool ordered = l <= c && c <= r;
    const bool inedges = inside(c, pt.cedge[k], pt.cedge[(kEdges - 1) * K + k]) &&
                         inside(l, pt.ledge[k], pt.ledge[(kEdges - 1) * K + k]) &&
                         inside(r, pt.redge[k], pt.redge[(kEdges - 1) * K + k]);
    if (!ordered || !inedges) {
      std::snprintf(text, sizeof text,
                    "`thetachain` component %d must have left end <= centre <= right end, "
                    "each within its prior edges in `priortab`; it has %g, %g, %g.",
                    k + 1, l, c, r);
      return fail(msg, len, text);
    }
    double sum = 0.0;
    for (int i = 0; i < N - 1; ++i) {
      const double x = th[amp_at(K1, N, k, i)];
      const int q = k * (N - 1) + i;
      if (!inside(x, -1, 1) || !inside(x, pt.aedge[q], pt.aedge[(kEdges - 1) * acol + q])) {
        std::snprintf(text, sizeof text,
                      "`thetachain` amplitude %d of component %d must lie in [-1, 1] and "
                      "within its prior edges in `priortab`; it is %g.",
                      i + 1, k + 1, x);
        return fail(msg, len, text);
      }
      sum += x;
    }
    if (!inside(-sum, -1, 1)) {
      std::snprintf(text, sizeof text,
                    "`thetachain` amplitudes of component %d sum to %g; the last curve's "
                    "amplitude, minus that sum, must lie in [-1, 1].",
                    k + 1, sum);
      return fail(msg, len, text);
    }
  }
  for (int q = 0; q < K1 * (N + 2); ++q) {
    // Edges ascend and heights are densities: the older columns only.
    const bool amp = q >= 3 * K1;
    const int col = amp ? q - 3 * K1 : q % K1;
    const double* h = amp ? pt.aheight : q < K1 ? pt.cheight : q < 2 * K1 ? pt.lheight : pt.rheight;
    const double* e = amp ? pt.aedge : q < K1 ? pt.cedge : q < 2 * K1 ? pt.ledge : pt.redge;
    const int ncol = amp ? acol : K;
    for (int j = 0; j < kEdges; ++j) {
      const bool bad = (j > 0 && !(e[j * ncol + col] >= e[(j - 1) * ncol + col])) ||
                       (j < kBins && !(h[j * ncol + col] >= 0));
      if (bad) {
        return fail(msg, len,
                    "`priortab` must hold ascending edges and non-negative heights for the "
                    "older components.");
      }
    }
  }
  const double sigma = th[sigma_at(K1, N)];
  if (!(sigma > 0 && sigma <= yrange)) {
    std::snprintf(text, sizeof text,
                  "`thetachain` noise sd must lie in (0, %g], the value range; it is %g.", yrange,
                  sigma);
    return fail(msg, len, text);
  }
  const double q = 0.25 * trange;
  for (int i = 0; i < N - 1; ++i) {
    if (!inside(a.shiftchain[i], -q, q)) {
      std::snprintf(text, sizeof text,
                    "`shiftchain` shift %d must lie within +-%g (a quarter of the time range); "
                    "it is %g.",
                    i + 1, q, a.shiftchain[i]);
      return fail(msg, len, text);
    }
  }
  for (int b = 0; b < B; ++b) {
    if (!(a.vweightchain[b] > 0 && a.vweightchain[b] <= yrange)) {
      std::snprintf(text, sizeof text,
                    "`vweightchain` weight %d must lie in (0, %g], the value range; it is %g.",
                    b + 1, yrange, a.vweightchain[b]);
      return fail(msg, len, text);
    }
  }
  const int P1 = (N + 2) * K1 + 1;
  for (int e = 0; e < P1; ++e) {
    if (!(a.tunedscale[e] > 0)) {
      std::snprintf(text, sizeof text,
                    "`tunedscale` must hold positive proposal scales; element %d is %g.", e + 1,
                    a.tunedscale[e]);
      return fail(msg, len, text);
    }
  }
  return true;
}

}  // namespace

bool checkcall(const CallArgs& a, char* msg, std::size_t len) {
  if (!checksizes(a, msg, len)) return false;
  double tmin, tmax, ymin, ymax;
  dataranges(a.tobs, a.yobs, a.N, a.T, &tmin, &tmax, &ymin, &ymax);
  if (!checktimes(a, tmax - tmin, msg, len)) return false;
  if (!checkbumps(a, tmin, tmax, msg, len)) return false;
  if (a.K > 1 && !checkolder(a, tmax - tmin, ymax - ymin, msg, len)) return false;
  return true;
}
