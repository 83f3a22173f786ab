#include "numeric/fparith.h"  // first: no fused multiply-adds

#include "sampler/compjoint.h"

#include "host/rapi.h"
#include "sampler/mhstep.h"
#include "sampler/sampler.h"

#include <cmath>
#include <cstddef>

namespace {

constexpr double kTarget = 0.3;
// The single-site scale of rho, the log amplitude level: the starting scale
// of the amplitude scaling among the moves of whole components.
constexpr double kLevelScale = 0.1;

// The single-site scales of component k's centre, left end, right end and
// amplitude level.
void sitescales(const Sampler* s, int k, double* sc) {
  const int K = s->K;
  sc[0] = s->thetascale[centre_at(K, k)];
  sc[1] = s->thetascale[left_at(K, k)];
  sc[2] = s->thetascale[right_at(K, k)];
  sc[3] = kLevelScale;
}

void diagonal(Sampler* s, int k) {
  sitescales(s, k, s->cj->z);
  blockdiagonal(&s->cj->cov, k, s->cj->z);
}

// Component k's centre, ends and amplitude level in the current state; the
// level of amplitudes that are all 0 is taken at the smallest positive
// mean square.
void gather(const Sampler* s, int k, double* x) {
  const int K = s->K, N = s->N;
  x[0] = s->theta[centre_at(K, k)];
  x[1] = s->theta[left_at(K, k)];
  x[2] = s->theta[right_at(K, k)];
  double ss = 0.0;
  for (int i = 0; i < N - 1; ++i) {
    const double a = s->theta[amp_at(K, N, k, i)];
    ss = ss + a * a;
  }
  const double ms = N > 1 ? ss / (N - 1) : 0.0;
  x[3] = 0.5 * std::log(ms > 1e-300 ? ms : 1e-300);
}

// One step on component k; returns its acceptance probability (0 outside
// the support).
double onestep(Sampler* s, int k, bool* ok) {
  Compjoint* cj = s->cj;
  constexpr int d = kJointSize;
  const int K = s->K, N = s->N;
  normals(cj->z, d);
  const double tau = std::exp(cj->logscale[k]);
  const double* L = cj->cov.chol + blockat(&cj->cov, k);
  double step[d];
  for (int j = 0; j < d; ++j) {
    double v = 0.0;
    for (int e = 0; e <= j; ++e) v += L[j * d + e] * cj->z[e];
    step[j] = tau * v;
  }
  const int c = centre_at(K, k), l = left_at(K, k), r = right_at(K, k);
  double* th = s->theta;
  double* pr = s->thetaprop;
  pr[c] = th[c] + step[0];
  pr[l] = th[l] + step[1];
  pr[r] = th[r] + step[2];
  const double f = std::exp(step[3]);
  for (int i = 0; i < N - 1; ++i) {
    const int idx = amp_at(K, N, k, i);
    pr[idx] = th[idx] * f;
  }
  const double alpha = judge(s, (N - 1) * step[3], ok);
  double* from = *ok ? pr : th;
  double* to = *ok ? th : pr;
  for (int i = 0; i < N - 1; ++i) {
    const int idx = amp_at(K, N, k, i);
    to[idx] = from[idx];
  }
  if (*ok) resum(s);
  to[c] = from[c];
  to[l] = from[l];
  to[r] = from[r];
  return alpha;
}

}  // namespace

void setupcompjoint(Sampler* s, Compjoint* cj, const double* carried) {
  constexpr int d = kJointSize;
  const int K = s->K;
  cj->K = K;
  setupblockcov(&cj->cov, K, d);
  cj->logscale = scratch<double>(static_cast<std::size_t>(K));
  cj->rmcount = 0.0;
  cj->tried = 0;
  cj->took = 0;
  s->cj = cj;
  for (int k = 0; k < K; ++k) {
    if (carried) {
      if (blocktake(&cj->cov, k, carried, &cj->logscale[k])) continue;
    } else {
      cj->logscale[k] = std::log(2.38 / std::sqrt(static_cast<double>(d)));
    }
    diagonal(s, k);
  }
}

void compjointsweep(Sampler* s, bool adapting) {
  Compjoint* cj = s->cj;
  const double gamma = std::pow(cj->rmcount + 10.0, -0.6);
  for (int k = 0; k < cj->K; ++k) {
    bool ok = false;
    const double alpha = onestep(s, k, &ok);
    if (adapting) {
      double& ls = cj->logscale[k];
      ls += gamma * (alpha - kTarget);
      if (ls > 3.0) ls = 3.0;
      if (ls < -30.0) ls = -30.0;
    } else {
      cj->tried++;
      if (ok) cj->took++;
    }
  }
  if (adapting) cj->rmcount += 1.0;
}

void compjointreset(Sampler* s) { blockreset(&s->cj->cov); }

void compjointobserve(Sampler* s) {
  Compjoint* cj = s->cj;
  blocknext(&cj->cov);
  for (int k = 0; k < cj->K; ++k) {
    gather(s, k, cj->x);
    blockobserve(&cj->cov, k, cj->x);
  }
}

void compjointrefresh(Sampler* s) {
  Compjoint* cj = s->cj;
  for (int k = 0; k < cj->K; ++k) {
    sitescales(s, k, cj->z);
    blockrefresh(&cj->cov, k, cj->z);
  }
}

void compjointcarry(const Sampler* s, double* out) {
  blockcarry(&s->cj->cov, s->cj->logscale, out);
}
