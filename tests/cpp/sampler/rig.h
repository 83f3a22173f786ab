#ifndef BEXOLT_TESTS_SAMPLER_RIG_H
#define BEXOLT_TESTS_SAMPLER_RIG_H

// A hand-built sampler on a tiny data set, for driving single blocks with a
// scripted integer source, and helpers that re-derive what one step should do.

#include "bexolt.h"
#include "model/state.h"
#include "sampler/compjoint.h"
#include "sampler/compmove.h"
#include "sampler/curvestep.h"
#include "sampler/evaluate.h"
#include "sampler/fastpath.h"
#include "sampler/sampler.h"

#include "testhost.h"

#include <cmath>
#include <cstdint>
#include <random>
#include <vector>

namespace rig {

// Curves on the times 0, 0.5, 1, 1.5, 2 (so tmin = 0, tmax = 2, trange = 2).
// The values of the first two curves span 0..2, so yrange = 2 for N >= 2.
inline const double* curve(int j) {
  static const double y[3][5] = {{0, 1, 2, 1, 0}, {0, 0.6, 1.8, 1.4, 0.2}, {0.1, 1.3, 1.9, 0.7, 0}};
  return y[j];
}

// Normal-table lookup as the sampler defines it: entry trunc(100z + 301),
// clamped to 0..600.
inline double ptab(const std::vector<double>& tab, double z) {
  const double v = z * 100 + 301;
  if (!(v >= 1)) return tab[0];
  if (v >= 600) return tab[600];
  return tab[static_cast<int>(v)];
}

// log q(x | mean) of a proposal drawn on [lo, hi] with scale sd, from the
// density formula; the constant factor is kept although it cancels.
inline double logq(const std::vector<double>& tab, double x, double mean, double sd, double lo,
                   double hi) {
  const double d = x - mean;
  const double f = std::exp(-(d * d) / (2 * sd * sd)) * (1 / sd) / (sd * 2.5066282745951782);
  return std::log(f / (ptab(tab, (hi - mean) / sd) - ptab(tab, (lo - mean) / sd)));
}

// One try of the truncated-normal draw with the integers k1 (side), k2
// (radius) and k3 (angle), re-derived from the method. `accepted` says
// whether the try lands in the square; the value is then the draw.
struct Try {
  double value;
  bool accepted;
  bool low;
};

inline Try onetry(const std::vector<double>& tab, double mean, double sd, double lo, double hi,
                  int k1, int k2, int k3) {
  const double a = (lo - mean) / sd, b = (hi - mean) / sd;
  const double pa = 0.5 - ptab(tab, a);
  const double plow = pa / ((ptab(tab, b) - 0.5) + pa);
  const bool low = plow > k1 / 32767.0;
  const double d = low ? (mean - lo) / sd : b;
  const double e = std::exp(-(d * d));
  const double w = e + (1 - e) * (k2 / 32767.0);
  const double r = std::sqrt(-2 * std::log(w));
  const double angle = (k3 / 32767.0) * 6.283185307;
  double x = r * std::cos(angle);
  const double y = r * std::sin(angle);
  x = low ? -std::fabs(x) : std::fabs(x);
  const bool ok = !(x > d || x < -d || y > d || y < -d);
  return {mean + sd * x, ok, low};
}

// The integers that decide a test against ratio R: `accept` is the largest k
// with log(k/32767) < R, `reject` the next one. `margin` is how far both lie
// from R, so that a test can refuse a case that rounding could flip.
struct Threshold {
  int accept, reject;
  double margin;
};

inline Threshold threshold(double R) {
  int k = static_cast<int>(std::floor(32767 * std::exp(R)));
  if (k > 32767) k = 32767;
  while (k > 0 && !(std::log(k / 32767.0) < R)) --k;
  while (k < 32767 && std::log((k + 1) / 32767.0) < R) ++k;
  const double below = k == 0 ? INFINITY : R - std::log(k / 32767.0);
  const double above = k == 32767 ? INFINITY : std::log((k + 1) / 32767.0) - R;
  return {k, k + 1, below < above ? below : above};
}

// 0..32767 integers from a fixed-seed Mersenne twister, for long runs.
inline std::vector<int> randomscript(std::size_t n, unsigned seed) {
  std::mt19937 gen(seed);
  std::vector<int> ks(n);
  for (int& k : ks) k = static_cast<int>(gen() >> 17);
  return ks;
}

// A sampler over N = 1..3 curves of T = 5 points, K = 1..3 components and
// B = 0..2 bumps, in a valid starting state with every older element inside
// its histogram range. Change the state, then call start().
class Rig {
 public:
  Rig(int N, int K, int B) : N(N), T(5), K(K), B(B), P((N + 2) * K + 1) {
    pnormtab = testhost::normaltable();
    for (int j = 0; j < N; ++j) {
      for (int i = 0; i < T; ++i) {
        tobs.push_back(0.5 * i);
        yobs.push_back(curve(j)[i]);
      }
    }
    theta.assign(P, 0);
    thetascale.assign(P, 0);
    for (int k = 0; k < K; ++k) {
      // older components around 0.8, the newest around 1.1 (or 1.0 alone)
      const bool newest = k == K - 1;
      const double c = newest ? (K == 1 ? 1.0 : 1.1) : 0.8 - 0.05 * k;
      theta[centre_at(K, k)] = c;
      theta[left_at(K, k)] = c - (newest ? 0.5 : 0.45);
      theta[right_at(K, k)] = c + (newest ? 0.5 : 0.6);
      thetascale[centre_at(K, k)] = 0.25;
      thetascale[left_at(K, k)] = 0.25;
      thetascale[right_at(K, k)] = 0.25;
      for (int i = 0; i < N - 1; ++i) {
        theta[amp_at(K, N, k, i)] = (i == 0 ? 0.1 : -0.2) + (newest ? 0 : 0.1);
        thetascale[amp_at(K, N, k, i)] = 0.1;
      }
    }
    theta[sigma_at(K, N)] = 0.5;
    thetascale[sigma_at(K, N)] = 0.2;
    shift.assign(N, 0);
    if (N > 1) shift[0] = 0.05;
    if (N > 2) shift[1] = -0.03;
    static const double bumps[6] = {0.2, 0.6, 0.9, 1.0, 1.4, 1.9};
    vbump.assign(bumps, bumps + 3 * B);
    if (B == 1) vbump = {0.4, 1.0, 1.6};
    vbumpscale.assign(3 * B, 0.1);
    vweight.assign(B, 0.3);
    if (B > 1) vweight[1] = 0.2;
    vweightscale.assign(B, 0.2);
    buildpriors();
    acc.assign(N + 3, 0);
    accvbump.assign(B, 0);
    accvweight.assign(B, 0);
    warped.assign(N * T, 0);
    interp.assign(N * T, 0);
    lwidth.assign(K, 0);
    rwidth.assign(K, 0);
    lastamp.assign(K, 0);
    curamp.assign(K, 0);
  }
  Rig(const Rig&) = delete;
  Rig& operator=(const Rig&) = delete;

  // Histogram columns of the older components: centres on 0.1..1.5, left
  // ends on 0..1.4, right ends on 0.6..2.0, amplitudes on -0.7..0.7, with
  // heights that vary from bin to bin. The newest component's columns span
  // everything with height 0, so reading them would zero the prior.
  void buildpriors() {
    const int A = K * (N - 1);
    priortab.assign(29 * K * (N + 2), 0);
    pt = prior_tables(priortab.data(), K, N);
    for (int k = 0; k < K; ++k) {
      const bool newest = k == K - 1;
      for (int j = 0; j < kEdges; ++j) {
        pt.cedge[j * K + k] = newest ? -10 + j : 0.1 + 0.1 * j;
        pt.ledge[j * K + k] = newest ? -10 + j : 0.1 * j;
        pt.redge[j * K + k] = newest ? -10 + j : 0.6 + 0.1 * j;
      }
      for (int j = 0; j < kBins; ++j) {
        pt.cheight[j * K + k] = newest ? 0 : 1 + 0.05 * j;
        pt.lheight[j * K + k] = newest ? 0 : 1.5 - 0.05 * j;
        pt.rheight[j * K + k] = newest ? 0 : 1 + 0.03 * j;
      }
      for (int i = 0; i < N - 1; ++i) {
        const int q = k * (N - 1) + i;
        for (int j = 0; j < kEdges; ++j) pt.aedge[j * A + q] = newest ? -10 + j : -0.7 + 0.1 * j;
        for (int j = 0; j < kBins; ++j) pt.aheight[j * A + q] = newest ? 0 : 1 + 0.02 * j;
      }
    }
  }

  // Copies the current state into the proposal copies, sums the amplitudes,
  // wires the sampler and evaluates lpost, through the cached evaluation
  // when `cached` (its caches then hold the starting state).
  void start(bool cached = false) {
    thetaprop = theta;
    shiftprop = shift;
    vbumpprop = vbump;
    vweightprop = vweight;
    ampsum.assign(K, 0);
    for (int k = 0; k < K; ++k) {
      for (int i = 0; i < N - 1; ++i) ampsum[k] += theta[amp_at(K, N, k, i)];
    }
    s.N = N;
    s.T = T;
    s.K = K;
    s.B = B;
    s.P = P;
    s.nsweep = nsweep;
    s.priorsd = priorsd;
    s.tmin = 0;
    s.tmax = 2;
    s.ymin = 0;
    s.ymax = 2;
    s.trange = 2;
    s.yrange = 2;
    s.shiftscale = s.trange / 100;
    s.tlow = s.tmin - 0.1 * s.trange;
    s.thigh = s.tmax + 0.1 * s.trange;
    s.bumpgap = s.trange / 100;
    s.tobs = tobs.data();
    s.yobs = yobs.data();
    s.pnormtab = pnormtab.data();
    s.pt = pt;
    s.theta = theta.data();
    s.thetaprop = thetaprop.data();
    s.thetascale = thetascale.data();
    s.shift = shift.data();
    s.shiftprop = shiftprop.data();
    s.vbump = vbump.data();
    s.vbumpprop = vbumpprop.data();
    s.vbumpscale = vbumpscale.data();
    s.vweight = vweight.data();
    s.vweightprop = vweightprop.data();
    s.vweightscale = vweightscale.data();
    s.ampsum = ampsum.data();
    s.acc = acc.data();
    s.accvbump = accvbump.data();
    s.accvweight = accvweight.data();
    s.accjoint = 0;
    s.ws = workspace();
    s.model = {N, T, K, B, tobs.data(), yobs.data(), 0, 2, 0, 2, priorsd, pnormtab.data(), pt};
    s.lwidth = lwidth.data();
    s.rwidth = rwidth.data();
    s.lastamp = lastamp.data();
    s.weight = 1.0;
    s.pool = nullptr;
    s.adaptshift = false;
    s.mv = nullptr;
    s.cs = nullptr;
    s.exactq = false;
    s.freeolder = false;
    s.accolder = nullptr;
    shiftscales.assign(N, s.shiftscale);
    accshift.assign(N, 0);
    s.shiftscales = shiftscales.data();
    s.accshift = accshift.data();
    s.fast = nullptr;
    s.sorted = nullptr;
    s.lpost = logpost(theta, shift, vweight, vbump);
    if (cached) {
      s.fast = newfastpath(N, T, K, 1);
      s.lpost = evaluate(&s, s.theta, s.vweight, s.vbump, Change::kAll, -1);
      commit(&s, true);
    }
  }

  // The log posterior of a state, on private scratch and a private shift
  // array, so that nothing of the sampler is touched.
  double logpost(std::vector<double> th, std::vector<double> sh, std::vector<double> w,
                 std::vector<double> v) {
    std::vector<double> wa(N * T), ia(N * T), lw(K), rw(K), la(K), ca(K);
    sh.resize(N);
    return likely(th.data(), w.data(), v.data(), B, sh.data(), tobs.data(), yobs.data(), K, N, T,
                  pt.cheight, pt.lheight, pt.rheight, pt.aheight, pt.cedge, pt.ledge, pt.redge,
                  pt.aedge, 0, 2, priorsd, wa.data(), ia.data(), lw.data(), rw.data(), la.data(),
                  ca.data(), pnormtab.data());
  }
  double logpost() { return logpost(theta, shift, vweight, vbump); }

  // Samples an offset and a log scale per curve (kAmplitudeScale), the free
  // ones starting at the given values (offsets first), with scales 0.05.
  void useheights(const std::vector<double>& free) {
    height.assign(2 * N, 0);
    for (int i = 0; i < N - 1; ++i) {
      height[offset_at(N, i)] = free[i];
      height[logscale_at(N, i)] = free[N - 1 + i];
    }
    heightprop = height;
    heightscale.assign(2 * N, 0.05);
    accheight.assign(2 * N, 0);
    yscaled.assign(N * T, 0);
    s.model.amplitude = kAmplitudeScale;
    s.heights = true;
    s.height = height.data();
    s.heightprop = heightprop.data();
    s.heightscale = heightscale.data();
    s.accheight = accheight.data();
    s.ws.yscaled = yscaled.data();
  }

  // The rig's data, start and scratch as a run of amcmcpath() takes them.
  // The ranges handed over are tmin = -0.5, tmax = 1.5 (so trange = 2 as in
  // the rig, but tmax differs from trange) and ymin = 0.5, ymax = 2.5
  // (yrange = 2, which differs from ymax).
  Model runmodel() {
    return {N,   T,   K,   B,       tobs.data(),     yobs.data(), -0.5,
            1.5, 0.5, 2.5, priorsd, pnormtab.data(), pt};
  }
  Start runstart() {
    return {theta.data(),        thetascale.data(), shift.data(),     vweight.data(),
            vweightscale.data(), vbump.data(),      vbumpscale.data()};
  }
  Workspace workspace() {
    return {warped.data(), interp.data(),  lwidth.data(),
            rwidth.data(), lastamp.data(), curamp.data()};
  }

  const int N, T, K, B, P;
  std::uint32_t nsweep = 1;
  double priorsd = 0.5;
  std::vector<double> tobs, yobs, priortab, pnormtab;
  PriorTables pt;
  std::vector<double> theta, thetaprop, thetascale, shift, shiftprop;
  std::vector<double> vbump, vbumpprop, vbumpscale, vweight, vweightprop, vweightscale, ampsum;
  std::vector<std::uint32_t> acc, accvbump, accvweight, accshift;
  std::vector<double> shiftscales;
  std::vector<double> warped, interp, lwidth, rwidth, lastamp, curamp;
  std::vector<double> height, heightprop, heightscale, yscaled;  // useheights() only
  std::vector<std::uint32_t> accheight;
  Sampler s;
};

// A run of amcmcpath() on a rig of N curves and K components (no bumps)
// with the given options, the integer source scripted from a seeded
// generator; every output beyond the chains is asked for.
struct Fullrun {
  Fullrun(int N, int K, int niter, int nburn) : r(N, K, 0), niter(niter), nburn(nburn) {
    const int M = niter - nburn;
    d = r.P + N - 1;
    thetachain.assign(static_cast<std::size_t>(M) * r.P, 0);
    shiftchain.assign(static_cast<std::size_t>(M) * (N - 1), 0);
    tunedscale.assign(r.P, 0);
    shiftscales.assign(N - 1, 0);
    mvcov.assign(static_cast<std::size_t>(d) * d, 0);
    accrate.assign(2 * N + 10, 0);
    compscales.assign(kMaxKinds * K, 0);
    curvestate.assign(static_cast<std::size_t>(curvestatelength(N, K)), 0);
    jointstate.assign(static_cast<std::size_t>(compjointlength(K)), 0);
  }

  // Runs the model with an offset and a log scale per curve (starting at 0),
  // storing their rows.
  void useheights() {
    heights = true;
    const int N = r.N;
    heightchain.assign(static_cast<std::size_t>(niter - nburn) * 2 * N, 0);
    heightscales.assign(2 * N, 0);
    curvestate.assign(static_cast<std::size_t>(curvestatelength(N, r.K, true)), 0);
  }

  void run(Options opt, unsigned seed) {
    std::mt19937 gen(seed);
    std::uniform_int_distribution<int> k(0, 32767);
    std::vector<int> ks(static_cast<std::size_t>(niter) * 4000 + 200000);
    for (int& v : ks) v = k(gen);
    testhost::script(ks);
    ampsum.assign(r.K, 0);
    Chains out = {thetachain.data(), shiftchain.data(), nullptr, nullptr,
                  tunedscale.data(), &bestindex,        nullptr};
    out.shiftscales = shiftscales.data();
    out.mvcov = mvcov.data();
    out.mvscale = &mvscale;
    out.accrate = accrate.data();
    out.compscales = compscales.data();
    out.curvestate = curvestate.data();
    out.jointstate = jointstate.data();
    Model model = r.runmodel();
    if (heights) {
      model.amplitude = kAmplitudeScale;
      out.height = heightchain.data();
      out.heightscales = heightscales.data();
    }
    amcmcpath(model, {niter, 1, nburn}, r.runstart(), r.workspace(), ampsum.data(), out, opt);
  }

  Rig r;
  int niter, nburn, d;
  std::vector<double> thetachain, shiftchain, tunedscale, shiftscales, mvcov, accrate, compscales;
  std::vector<double> curvestate, jointstate;
  bool heights = false;
  std::vector<double> heightchain, heightscales;  // useheights() only
  std::vector<double> ampsum;
  double mvscale = 0;
  int bestindex = 0;
};

}  // namespace rig

#endif  // BEXOLT_TESTS_SAMPLER_RIG_H
