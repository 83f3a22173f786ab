/*
 * Draws proposals and settles them by Metropolis-Hastings. A single-site move passes its draws
 * through drawelement(), which gathers the forward and reverse log densities that decide() then
 * sets against the change in log posterior. Moves of the whole state fill thetaprop, shiftprop and
 * heightprop instead, go through judge() or, after a screen, judgestaged(), and end in
 * settleall(). Both judges compare against s->theta and s->lpost, so the state must not be moved
 * before they return.
 */
#include "numeric/fparith.h"  // first: no fused multiply-adds

#include "sampler/mhstep.h"
#include "model/likely.h"
#include "numeric/tnormal.h"
#include "numeric/uniform.h"
#include "sampler/evaluate.h"

#include <cmath>
#include <cstddef>

namespace {

// R plus the log ratio of the inverse-gamma(0.01, 0.01) prior of a positive
// parameter (sigma or a bump weight) moved from cur to next, added term by
// term: R + log((cur/next)^1.01) - 0.01 (1/next - 1/cur).
double withprior(double R, double cur, double next) {
  // For example, a step from 1 to 2 adds 1.01 log(0.5) + 0.005, about -0.695.
  return R + std::log(std::pow(cur / next, 1.01)) - 0.01 * (1 / next - 1 / cur);
}

}  // namespace

double drawelement(Sampler* s, Move* mv, double cur, double sd, double lo, double hi,
                   unsigned exclude, double* slot) {
  int hits = 0;
  for (;;) {
    const double x = rtnormal(cur, sd, lo, hi, s->pnormtab);
    *slot = x;
    const bool excluded = ((exclude & kExcludeCurrent) && x == cur) ||
                          ((exclude & kExcludeLower) && x == lo) ||
                          ((exclude & kExcludeUpper) && x == hi);
    if (!excluded) {
      if (s->exactq) {
        // Truncation to [lo, hi] makes the normalising mass depend on the centre, so the two
        // densities do not cancel even though sd is the same both ways.
        mv->rev = mv->rev + logqtnormal(cur, x, sd, lo, hi, s->pnormtab);
        mv->fwd = mv->fwd + logqtnormal(x, cur, sd, lo, hi, s->pnormtab);
      } else {
        mv->rev = mv->rev + std::log(denstnormal(cur, x, sd, lo, hi, s->pnormtab));
        mv->fwd = mv->fwd + std::log(denstnormal(x, cur, sd, lo, hi, s->pnormtab));
      }
      return x;
    }
    if (++hits == kMaxExcludedDraws) {
      // No density is added for this element, and decide() does not read the flag, so the caller
      // has to test it.
      mv->failed = true;
      *slot = cur;
      return cur;
    }
  }
}

bool decide(Sampler* s, const Move& mv, double lp, bool positive, double cur, double next) {
  if (lp == 0.0) return false;
  double R = (lp - s->lpost) + mv.rev - mv.fwd;
  if (positive) R = withprior(R, cur, next);
  const double u = unifint() / 32767.0;
  // A NaN ratio compares false and is rejected.
  return R > std::log(u);
}

double fineuniform() {
  // Two statements fix the order of the two draws, which one expression would leave to the
  // compiler.
  const double hi = unifint();
  const double lo = unifint();
  // With integers from 0 to 32767 the ends are 0.5/2^30 and 1 - 0.5/2^30, so the logarithms taken
  // of it stay finite.
  return (hi * 32768.0 + lo + 0.5) / 1073741824.0;
}

void normals(double* z, int d) {
  for (int j = 0; j < d; j += 2) {
    const double r = std::sqrt(-2.0 * std::log(fineuniform()));
    const double a = 6.283185307179586 * fineuniform();
    z[j] = r * std::cos(a);
    if (j + 1 < d) z[j + 1] = r * std::sin(a);
  }
}

bool insupport(const Sampler* s) {
  const int K = s->K, N = s->N;
  const double* th = s->thetaprop;
  const PriorTables& pt = s->pt;
  const int acol = K * (N - 1);
  for (int k = 0; k < K; ++k) {
    const double c = th[centre_at(K, k)], l = th[left_at(K, k)], r = th[right_at(K, k)];
    // The tests are written as negated conditions so that a NaN fails them too.
    if (!(l < c && c < r)) return false;
    if (k == K - 1) {
      if (!(s->tlow < l && r < s->thigh)) return false;
    } else {
      // Edges are stored row by row, K to a row, so component k's lowest edge is at k and its
      // highest in the last row.
      const int last = (kEdges - 1) * K + k;
      if (!(pt.cedge[k] <= c && c <= pt.cedge[last])) return false;
      if (!(pt.ledge[k] <= l && l <= pt.ledge[last])) return false;
      if (!(pt.redge[k] <= r && r <= pt.redge[last])) return false;
    }
    double sum = 0.0;
    for (int i = 0; i < N - 1; ++i) {
      const double a = th[amp_at(K, N, k, i)];
      if (!(-1 < a && a < 1)) return false;
      if (k < K - 1) {
        const int q = k * (N - 1) + i;
        if (!(pt.aedge[q] <= a && a <= pt.aedge[(kEdges - 1) * acol + q])) return false;
      }
      sum = sum + a;
    }
    // The last curve's amplitude is not stored and is bounded through this sum: 0.5, 0.4 and 0.3
    // each pass, but their sum 1.2 does not.
    if (N > 1 && !(-1 < sum && sum < 1)) return false;
  }
  const double q = s->model.shiftbound * s->trange;
  for (int i = 0; i < N - 1; ++i) {
    if (!(-q <= s->shiftprop[i] && s->shiftprop[i] <= q)) return false;
  }
  if (s->heights) {
    const double ob = kOffsetBound * offsetsd(s->model);
    for (int i = 0; i < N - 1; ++i) {
      const double a = s->heightprop[offset_at(N, i)], l = s->heightprop[logscale_at(N, i)];
      if (!(-ob <= a && a <= ob && -kLogscaleBound <= l && l <= kLogscaleBound)) return false;
    }
  }
  const double sigma = th[sigma_at(K, N)];
  return 0 < sigma && sigma < s->yrange;
}

void resum(Sampler* s) {
  for (int k = 0; k < s->K; ++k) {
    double sum = 0.0;
    for (int i = 0; i < s->N - 1; ++i) sum += s->theta[amp_at(s->K, s->N, k, i)];
    s->ampsum[k] = sum;
  }
}

namespace {

// The log ratio of a proposal evaluated at lp against the current state,
// with sigma's prior and, moved on the log scale, its Jacobian log(next /
// cur); a move that leaves sigma adds zeros.
double walkratio(const Sampler* s, double lp, double logjac) {
  const int sg = sigma_at(s->K, s->N);
  const double cur = s->theta[sg], next = s->thetaprop[sg];
  // For sigma going from 1 to 2 the prior's -0.695 and the Jacobian's 0.693 nearly cancel.
  return withprior(lp - s->lpost, cur, next) + std::log(next / cur) + logjac;
}

}  // namespace

double judgestaged(Sampler* s, double logjac, double logratio, double logu, bool* ok) {
  double alpha = 0.0;
  *ok = false;
  const double lp = evaluate(s, s->thetaprop, s->vweight, s->vbump, Change::kAll, -1);
  if (lp != 0.0) {
    const double R = walkratio(s, lp, logjac) - logratio;
    // The first stage's uniform is reused: with logratio -1 and logu -1.5, the second stage
    // accepts when -0.5 < R.
    const double passed = logratio < 0 ? logratio : 0.0;
    *ok = logu - passed < R;
    alpha = R >= 0 ? 1.0 : (std::isnan(R) ? 0.0 : std::exp(R));
    if (*ok) s->lpost = lp;
  }
  // Also reached with a zero prior, so every evaluation is followed by its commit.
  commit(s, *ok);
  return alpha;
}

void settleall(Sampler* s, bool ok) {
  const int P = static_cast<int>(s->P), N = s->N;
  const std::size_t nh = s->heights ? 2 * static_cast<std::size_t>(N) : 0;
  if (ok) {
    for (int j = 0; j < P; ++j) s->theta[j] = s->thetaprop[j];
    for (int i = 0; i < N - 1; ++i) s->shift[i] = s->shiftprop[i];
    copyn(s->height, s->heightprop, nh);
    // Reads s->theta, so it has to follow the copy above.
    resum(s);
  } else {
    for (int j = 0; j < P; ++j) s->thetaprop[j] = s->theta[j];
    for (int i = 0; i < N - 1; ++i) s->shiftprop[i] = s->shift[i];
    copyn(s->heightprop, s->height, nh);
  }
}

double judge(Sampler* s, double logjac, bool* ok) {
  double alpha = 0.0;
  *ok = false;
  // Nothing has been evaluated yet, so there is nothing to commit on this return.
  if (!insupport(s)) return alpha;
  const double lp = evaluate(s, s->thetaprop, s->vweight, s->vbump, Change::kAll, -1);
  if (lp != 0.0) {
    const double R = walkratio(s, lp, logjac);
    *ok = R > std::log(fineuniform());
    // A NaN ratio counts as 0, which keeps it out of the caller's step size adaptation.
    alpha = R >= 0 ? 1.0 : (std::isnan(R) ? 0.0 : std::exp(R));
    if (*ok) s->lpost = lp;
  }
  commit(s, *ok);
  return alpha;
}
