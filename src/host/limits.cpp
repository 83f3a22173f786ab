/*
 * Decides whether one call of the sampler may run and, when it refuses, leaves a message about the
 * first condition that failed. checkcall serves a fresh start and checkcontinue a start from a
 * full state. Both go through sizes, time order, bumps, the model state and the proposal scales in
 * that order, because the later steps index arrays by the sizes that the first has bounded and
 * measure against the time range. They share checkstate through GivenState, which says how many
 * components the state is laid out for.
 */
#include "numeric/fparith.h"  // first: no fused multiply-adds

#include "host/limits.h"
#include "host/setup.h"
#include "model/state.h"

#include <cmath>
#include <cstdio>

namespace {

// Each check returns false with the message written, so checkcall reads as
// a list of conditions.
bool fail(char* msg, std::size_t len, const char* text) {
  // The text goes in as an argument, not as the format, because a finished message may hold a
  // percent sign, as the one with "within 10% of the time range" does. Text longer than the buffer
  // is cut to fit len.
  std::snprintf(msg, len, "%s", text);
  return false;
}

}  // namespace

bool checksizes(const CallArgs& a, char* msg, std::size_t len) {
  char text[256];
  // niter has no entry because a value at or below nburn is accepted and stores no rows. npoint
  // starts at 2 because a single time spans no range.
  const struct {
    const char* name;
    int value, least;
  } counts[] = {{"ncurve", a.N, 1}, {"npoint", a.T, 2},      {"ncomp", a.K, 1},
                {"nbump", a.B, 0},  {"nsweep", a.nsweep, 0}, {"nburn", a.nburn, 0}};
  for (const auto& c : counts) {
    if (c.value < c.least) {
      std::snprintf(text, sizeof text, "`%s` must be at least %d, not %d.", c.name, c.least,
                    c.value);
      return fail(msg, len, text);
    }
  }
  // Widened to 64 bits before multiplying, since a product of two ints such as N * T can pass the
  // limit it is tested against.
  const long long N = a.N, T = a.T, K = a.K, B = a.B;
  const long long P = (N + 2) * K + 1;
  // P is tested first: once it is within the limit, K * (N + 2) is small enough for the table
  // product on the right not to overflow. For N = 10 and K = 3, P is 12 * 3 + 1 = 37.
  if (P > kMaxLength || (2 * kBins + 2 * kEdges) * K * (N + 2) > kMaxLength) {
    std::snprintf(text, sizeof text,
                  "`ncurve` and `ncomp` give P = (N+2)K+1 = %lld parameters; the prior tables "
                  "29K(N+2) and P must stay within %lld.",
                  P, kMaxLength);
    return fail(msg, len, text);
  }
  if (N * T > kMaxLength) {
    std::snprintf(text, sizeof text, "`ncurve` * `npoint` = %lld points exceeds the limit of %lld.",
                  N * T, kMaxLength);
    return fail(msg, len, text);
  }
  // With niter 1000 and nburn 400, M is 600; it is 0, not negative, when burn-in takes up the
  // whole run.
  const long long M = a.niter > a.nburn ? static_cast<long long>(a.niter) - a.nburn : 0;
  // The order of these tests prevents overflow. P is at least 4, so once M * P has passed, M is
  // below 2^29 and M * 3 * B fits in 64 bits even for the largest int B.
  if (M * P > kMaxLength || M * (N - 1) > kMaxLength || M * 3 * B > kMaxLength) {
    std::snprintf(text, sizeof text,
                  "`niter` - `nburn` = %lld stored rows of %lld parameters exceed the chain "
                  "length limit of %lld elements.",
                  M, P, kMaxLength);
    return fail(msg, len, text);
  }
  // This is max(1, K - 1): 1 for K = 1 or 2, and 2 for K = 3. With K = 3 and nsweep = 1000 the
  // window count is 30 * 1000 * 2 = 60000.
  const long long older = K > 2 ? K - 1 : 1;
  if (30LL * a.nsweep * older > kMaxWindowCount) {
    std::snprintf(text, sizeof text,
                  "`nsweep` = %d is too large: 30 * nsweep * max(1, ncomp - 1) must stay "
                  "below 2^32.",
                  a.nsweep);
    return fail(msg, len, text);
  }
  // Written as a negated comparison so that NaN is refused too; many of the checks below take the
  // same form for that reason.
  if (!(a.priorsd > 0)) {
    std::snprintf(text, sizeof text, "`priorsd` must be greater than 0, not %g.", a.priorsd);
    return fail(msg, len, text);
  }
  return true;
}

namespace {

// tobs holds the curves one after another, T times each, so curve j starts at j * T. Equal
// neighbouring times are refused as well as falling ones. The message counts curves and points
// from 1, as R does.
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

// With times from 0 to 100, gap is 1 and top is 100 + 10 + 1 = 111, so a single bump needs its
// left end above -1, its right end below 111 and steps of at least 1 between its three points. The
// same spacing applies between the right end of one bump and the left end of the next. With B = 0
// there is nothing to check.
bool checkbumps(const CallArgs& a, double tmin, double tmax, char* msg, std::size_t len) {
  const double trange = tmax - tmin;
  const double gap = trange / 100;
  const double top = tmax + 0.1 * trange + gap;
  const double* v = a.vbumpstart;
  char text[320];
  // Neighbouring points at least gap apart; the first left end strictly
  // above tmin - gap and the last right end strictly below top.
  double prev = tmin - gap;
  for (int e = 0; e < 3 * a.B; ++e) {
    const bool first = e == 0, last = e + 1 == 3 * a.B;
    const double lower = first ? prev : prev + gap;
    // Looking ahead means that when two points are too close, the left one is named: 10, 10.5, 20
    // with a gap of 1 fails at element 1, since 10 is above 9.5.
    const double upper = last ? top : v[e + 1] - gap;
    const bool above = first ? v[e] > lower : v[e] >= lower;
    const bool below = last ? v[e] < upper : v[e] <= upper;
    if (!(above && below)) {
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

// Both ends are included, and NaN lies inside no interval.
bool inside(double x, double lo, double hi) { return x >= lo && x <= hi; }

// Passes for n = 0, which is the case for the bump scales of a call without bumps.
bool positive(const double* v, int n, const char* name, char* msg, std::size_t len) {
  for (int e = 0; e < n; ++e) {
    if (!(v[e] > 0)) {
      char text[256];
      std::snprintf(text, sizeof text, "`%s` must hold positive proposal scales; element %d is %g.",
                    name, e + 1, v[e]);
      return fail(msg, len, text);
    }
  }
  return true;
}

// The prior tables' columns of the older components: ascending edges and
// non-negative heights.
bool checktables(const PriorTables& pt, int K, int N, char* msg, std::size_t len) {
  // q runs over the centres, left ends and right ends of the K-1 older components, then over their
  // amplitudes. For K = 3 and N = 4, q = 0 to 1 are centres, 2 to 3 left ends, 4 to 5 right ends
  // and 6 to 11 amplitudes. The row stride is still that of all K components, here 3 or 9, so the
  // newest component's columns are passed over. With K = 1 the loop does not run.
  const int K1 = K - 1, acol = K * (N - 1);
  for (int q = 0; q < K1 * (N + 2); ++q) {
    const bool amp = q >= 3 * K1;
    const int col = amp ? q - 3 * K1 : q % K1;
    const double* h = amp ? pt.aheight : q < K1 ? pt.cheight : q < 2 * K1 ? pt.lheight : pt.rheight;
    const double* e = amp ? pt.aedge : q < K1 ? pt.cedge : q < 2 * K1 ? pt.ledge : pt.redge;
    const int ncol = amp ? acol : K;
    for (int j = 0; j < kEdges; ++j) {
      // Equal neighbouring edges are accepted. The test j < kBins stands before the read of h
      // because heights are read for kBins rows and edges for kEdges.
      const bool bad = (j > 0 && !(e[j * ncol + col] >= e[(j - 1) * ncol + col])) ||
                       (j < kBins && !(h[j * ncol + col] >= 0));
      if (bad) {
        return fail(msg, len,
                    "`priortab` must hold ascending edges and non-negative heights for the "
                    "older components.");
      }
    }
  }
  return true;
}

// A state handed in by the caller, laid out for Kt components, with the
// names of the arguments it came in.
struct GivenState {
  const double* theta;
  // K - 1 from checkcall and K from checkcontinue; the offsets of the values within theta depend
  // on it.
  int Kt;
  const double* shift;
  const double* vweight;
  const char* thname;
  const char* shname;
  const char* vwname;
};

// A state the sampler can start from: theta laid out for Kt components, of
// which the first K-1 are the older ones with histogram priors in tables laid
// out for K components, and, when Kt = K, the newest one last. Every current
// value must lie inside the bounds of its next proposal.
bool checkstate(const CallArgs& a, const GivenState& st, char* msg, std::size_t len) {
  const double* th = st.theta;
  const int Kt = st.Kt;
  const double *shift = st.shift, *vweight = st.vweight;
  const char *thname = st.thname, *shname = st.shname, *vwname = st.vwname;
  double tmin, tmax, ymin, ymax;
  dataranges(a.tobs, a.yobs, a.N, a.T, &tmin, &tmax, &ymin, &ymax);
  const double yrange = ymax - ymin;
  const int N = a.N, K = a.K, B = a.B;
  const double trange = tmax - tmin;
  // The cast is there because prior_tables takes a non-const pointer; the checks here only read
  // the tables.
  const PriorTables pt = prior_tables(const_cast<double*>(a.priortab), K, N);
  // The tables are checked before the state because their first and last edges serve as its bounds
  // below.
  if (!checktables(pt, K, N, msg, len)) return false;
  const int acol = K * (N - 1);
  char text[320];
  for (int k = 0; k < Kt; ++k) {
    const double c = th[centre_at(Kt, k)], l = th[left_at(Kt, k)], r = th[right_at(Kt, k)];
    // True for every k when Kt = K - 1. When Kt = K it is false for the last component, which has
    // no histogram to bound it and is held to the time range plus a tenth on either side, -10 to
    // 110 for times from 0 to 100.
    const bool older = k < K - 1;
    bool ok = l < c && c < r;
    if (older) {
      ok = ok && inside(c, pt.cedge[k], pt.cedge[(kEdges - 1) * K + k]) &&
           inside(l, pt.ledge[k], pt.ledge[(kEdges - 1) * K + k]) &&
           inside(r, pt.redge[k], pt.redge[(kEdges - 1) * K + k]);
    } else {
      ok = ok && l >= tmin - 0.1 * trange && r <= tmax + 0.1 * trange;
    }
    if (!ok) {
      std::snprintf(text, sizeof text,
                    "`%s` component %d must have left end < centre < right end, %s; it has "
                    "%g, %g, %g.",
                    thname, k + 1,
                    older ? "each within its prior edges in `priortab`"
                          : "within 10% of the time range beyond the data",
                    l, c, r);
      return fail(msg, len, text);
    }
    // theta stores N - 1 amplitudes per component, and the last curve's is minus their sum. Free
    // amplitudes 0.7 and 0.6 pass one by one, but the third would be -1.3, so the state is
    // refused. With N = 1 the sum stays 0 and passes.
    double sum = 0.0;
    for (int i = 0; i < N - 1; ++i) {
      const double x = th[amp_at(Kt, N, k, i)];
      const int q = k * (N - 1) + i;
      const bool inedges = !older || inside(x, pt.aedge[q], pt.aedge[(kEdges - 1) * acol + q]);
      if (!inside(x, -1, 1) || !inedges) {
        std::snprintf(text, sizeof text,
                      "`%s` amplitude %d of component %d must lie in [-1, 1]%s; it is %g.", thname,
                      i + 1, k + 1, older ? " and within its prior edges" : "", x);
        return fail(msg, len, text);
      }
      sum += x;
    }
    if (!inside(-sum, -1, 1)) {
      std::snprintf(text, sizeof text,
                    "`%s` amplitudes of component %d sum to %g; the last curve's amplitude, "
                    "minus that sum, must lie in [-1, 1].",
                    thname, k + 1, sum);
      return fail(msg, len, text);
    }
  }
  const double sigma = th[sigma_at(Kt, N)];
  if (!(sigma > 0 && sigma <= yrange)) {
    std::snprintf(text, sizeof text,
                  "`%s` noise sd must lie in (0, %g], the value range; it is %g.", thname, yrange,
                  sigma);
    return fail(msg, len, text);
  }
  // With shiftbound 0.25 and times from 0 to 100, a shift may lie from -25 to 25, both included.
  const double q = a.shiftbound * trange;
  for (int i = 0; i < N - 1; ++i) {
    if (!inside(shift[i], -q, q)) {
      std::snprintf(text, sizeof text,
                    "`%s` shift %d must lie within +-%g (%g of the time range); it is %g.", shname,
                    i + 1, q, a.shiftbound, shift[i]);
      return fail(msg, len, text);
    }
  }
  for (int b = 0; b < B; ++b) {
    if (!(vweight[b] > 0 && vweight[b] <= yrange)) {
      std::snprintf(text, sizeof text,
                    "`%s` weight %d must lie in (0, %g], the value range; it is %g.", vwname, b + 1,
                    yrange, vweight[b]);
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
  // With K = 1 there is no older state, so the chains and tunedscale are not looked at.
  if (a.K > 1) {
    const GivenState st = {a.thetachain, a.K - 1,      a.shiftchain,  a.vweightchain,
                           "thetachain", "shiftchain", "vweightchain"};
    if (!checkstate(a, st, msg, len)) {
      return false;
    }
    // The length is the parameter count of a state of K - 1 components, 12 * 2 + 1 = 25 for N = 10
    // and K = 3. It cannot overflow an int because checksizes has already bounded the larger P.
    if (!positive(a.tunedscale, (a.N + 2) * (a.K - 1) + 1, "tunedscale", msg, len)) return false;
  }
  return true;
}

bool checkcontinue(const CallArgs& a, const double* theta, const double* shift,
                   const double* vweight, const double* thetascale, const double* vbumpscale,
                   const double* vweightscale, char* msg, std::size_t len) {
  if (!checksizes(a, msg, len)) return false;
  double tmin, tmax, ymin, ymax;
  dataranges(a.tobs, a.yobs, a.N, a.T, &tmin, &tmax, &ymin, &ymax);
  if (!checktimes(a, tmax - tmin, msg, len)) return false;
  if (!checkbumps(a, tmin, tmax, msg, len)) return false;
  const GivenState st = {theta, a.K, shift, vweight, "theta", "shift", "vweight"};
  if (!checkstate(a, st, msg, len)) {
    return false;
  }
  // The chain stops at the first array that fails, so a later check cannot overwrite its message.
  return positive(thetascale, (a.N + 2) * a.K + 1, "thetascale", msg, len) &&
         positive(vbumpscale, 3 * a.B, "vbumpscale", msg, len) &&
         positive(vweightscale, a.B, "vweightscale", msg, len);
}
