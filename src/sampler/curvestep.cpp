#include "numeric/fparith.h"  // first: no fused multiply-adds

#include "sampler/curvestep.h"

#include "host/rapi.h"
#include "model/likely.h"
#include "sampler/evaluate.h"
#include "sampler/mhstep.h"
#include "sampler/sampler.h"

#include <cmath>
#include <cstddef>

namespace {

// Target acceptance rate of each recursion on log tau: near the optimum of
// a random walk in two to four dimensions.
constexpr double kTarget = 0.3;

std::size_t block(const Curvestep* cs, int i) { return blockat(&cs->cov, i); }

// The single-site proposal scale of element j of curve i's vector: its
// shift's, then its amplitudes', then its offset's and log scale's.
double sitescale(const Sampler* s, int i, int j) {
  if (j == 0) return s->adaptshift ? s->shiftscales[i] : s->shiftscale;
  if (j == s->K + 1) return s->heightscale[offset_at(s->N, i)];
  if (j == s->K + 2) return s->heightscale[logscale_at(s->N, i)];
  return s->thetascale[amp_at(s->K, s->N, j - 1, i)];
}

// The diagonal of curve i's squared single-site scales as its covariance.
void diagonal(Sampler* s, int i) {
  Curvestep* cs = s->cs;
  for (int j = 0; j < cs->d; ++j) cs->z[j] = sitescale(s, i, j);
  blockdiagonal(&cs->cov, i, cs->z);
}

// Curve i's shift and amplitudes (and height terms) in the current state.
void gather(const Sampler* s, int i, double* x) {
  x[0] = s->shift[i];
  for (int k = 0; k < s->K; ++k) x[1 + k] = s->theta[amp_at(s->K, s->N, k, i)];
  if (!s->heights) return;
  x[s->K + 1] = s->height[offset_at(s->N, i)];
  x[s->K + 2] = s->height[logscale_at(s->N, i)];
}

// Whether curve i's proposal lies where the single-site steps keep it (the
// rest of the state is current and so inside): the shift within its bound
// (Model::shiftbound of the time range), each amplitude and the last curve's
// derived one strictly inside (-1, 1), the older ones inside their
// histograms' ranges, the offset and log scale within the bounds of the
// height steps.
bool curveinside(const Sampler* s, int i) {
  const int K = s->K, N = s->N;
  const double q = s->model.shiftbound * s->trange;
  if (!(-q <= s->shiftprop[i] && s->shiftprop[i] <= q)) return false;
  if (s->heights) {
    const double ob = kOffsetBound * offsetsd(s->model);
    const double a = s->heightprop[offset_at(N, i)], l = s->heightprop[logscale_at(N, i)];
    if (!(-ob <= a && a <= ob && -kLogscaleBound <= l && l <= kLogscaleBound)) return false;
  }
  const int acol = K * (N - 1);
  for (int k = 0; k < K; ++k) {
    const int idx = amp_at(K, N, k, i);
    const double a = s->thetaprop[idx];
    const double rest = s->ampsum[k] - s->theta[idx];
    if (!(-1 < a && a < 1)) return false;
    if (!(-1 < rest + a && rest + a < 1)) return false;
    if (k < K - 1) {
      const int e = k * (N - 1) + i;
      if (!(s->pt.aedge[e] <= a && a <= s->pt.aedge[(kEdges - 1) * acol + e])) return false;
    }
  }
  return true;
}

// One step on curve i; returns its acceptance probability (0 outside the
// support) and sets *took when it was accepted.
double curvestep(Sampler* s, int i, bool* took) {
  Curvestep* cs = s->cs;
  const int d = cs->d, K = s->K, N = s->N;
  normals(cs->z, d);
  const double tau = std::exp(cs->logscale[i]);
  const double* L = cs->cov.chol + block(cs, i);
  gather(s, i, cs->x);
  for (int j = 0; j < d; ++j) {
    double step = 0.0;
    for (int k = 0; k <= j; ++k) step += L[j * d + k] * cs->z[k];
    const double v = cs->x[j] + tau * step;
    if (j == 0) {
      s->shiftprop[i] = v;
    } else if (j == K + 1) {
      s->heightprop[offset_at(N, i)] = v;
    } else if (j == K + 2) {
      s->heightprop[logscale_at(N, i)] = v;
    } else {
      s->thetaprop[amp_at(K, N, j - 1, i)] = v;
    }
  }
  double alpha = 0.0;
  bool ok = false;
  if (curveinside(s, i)) {
    const Change change = s->heights ? Change::kCurveHeight : Change::kCurve;
    const double lp = evaluate(s, s->thetaprop, s->vweight, s->vbump, change, i);
    if (lp != 0.0) {
      const double R = lp - s->lpost;
      ok = R > std::log(fineuniform());
      alpha = R >= 0 ? 1.0 : (std::isnan(R) ? 0.0 : std::exp(R));
      if (ok) s->lpost = lp;
    }
    commit(s, ok);
  }
  for (int k = 0; k < K; ++k) {
    const int idx = amp_at(K, N, k, i);
    if (ok) {
      s->ampsum[k] = (s->ampsum[k] - s->theta[idx]) + s->thetaprop[idx];
      s->theta[idx] = s->thetaprop[idx];
    } else {
      s->thetaprop[idx] = s->theta[idx];
    }
  }
  if (ok) {
    s->shift[i] = s->shiftprop[i];
  } else {
    s->shiftprop[i] = s->shift[i];
  }
  if (s->heights) {
    const int terms[2] = {offset_at(N, i), logscale_at(N, i)};
    for (const int e : terms) {
      if (ok) {
        s->height[e] = s->heightprop[e];
      } else {
        s->heightprop[e] = s->height[e];
      }
    }
  }
  *took = ok;
  return alpha;
}

}  // namespace

void setupcurve(Sampler* s, Curvestep* cs, const double* carried) {
  const int n = s->N - 1, d = curveblocksize(s->K, s->heights);
  const std::size_t nn = static_cast<std::size_t>(n > 0 ? n : 0);
  cs->n = n;
  cs->d = d;
  setupblockcov(&cs->cov, n, d);
  cs->logscale = scratch<double>(nn);
  cs->x = scratch<double>(static_cast<std::size_t>(d));
  cs->z = scratch<double>(static_cast<std::size_t>(d));
  cs->rmcount = 0.0;
  cs->tried = 0;
  cs->took = 0;
  s->cs = cs;
  for (int i = 0; i < n; ++i) {
    if (carried) {
      if (blocktake(&cs->cov, i, carried, &cs->logscale[i])) continue;
    } else {
      cs->logscale[i] = std::log(2.38 / std::sqrt(static_cast<double>(d)));
    }
    diagonal(s, i);
  }
}

void curveblock(Sampler* s, bool adapting) {
  Curvestep* cs = s->cs;
  const double gamma = std::pow(cs->rmcount + 10.0, -0.6);
  for (int i = 0; i < cs->n; ++i) {
    bool took = false;
    const double alpha = curvestep(s, i, &took);
    if (!adapting) {
      cs->tried++;
      if (took) cs->took++;
    }
    if (adapting) {
      double& ls = cs->logscale[i];
      ls += gamma * (alpha - kTarget);
      if (ls > 3.0) ls = 3.0;
      if (ls < -30.0) ls = -30.0;
    }
  }
  if (adapting) cs->rmcount += 1.0;
}

void curvereset(Sampler* s) { blockreset(&s->cs->cov); }

void curveobserve(Sampler* s) {
  Curvestep* cs = s->cs;
  blocknext(&cs->cov);
  for (int i = 0; i < cs->n; ++i) {
    gather(s, i, cs->x);
    blockobserve(&cs->cov, i, cs->x);
  }
}

void curverefresh(Sampler* s) {
  Curvestep* cs = s->cs;
  for (int i = 0; i < cs->n; ++i) {
    for (int j = 0; j < cs->d; ++j) cs->z[j] = sitescale(s, i, j);
    blockrefresh(&cs->cov, i, cs->z);
  }
}

void curvecarry(const Sampler* s, double* out) { blockcarry(&s->cs->cov, s->cs->logscale, out); }
