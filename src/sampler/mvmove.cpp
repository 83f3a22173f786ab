#include "numeric/fparith.h"  // first: no fused multiply-adds

#include "sampler/mvmove.h"

#include "host/rapi.h"
#include "model/likely.h"
#include "sampler/mhstep.h"
#include "sampler/sampler.h"

#include <cmath>
#include <cstddef>

namespace {

// Prior weight, in states, of the diagonal the covariance is shrunk toward.
constexpr double kShrink = 20.0;
// Target acceptance rate of the recursion on log tau.
constexpr double kTarget = 0.234;
// The screen's Gaussian is tempered by this power (its covariance times
// four). Where the posterior has heavier tails than the Gaussian (bounds,
// skew), a chain that reaches a state the Gaussian rates far lower than the
// posterior does sticks there: the steps the Gaussian passes are mostly
// those the posterior then turns down. Untempered, chains on a flat
// posterior stuck so; at the power 0.5 one chain of fda's gait (39 curves)
// did (ESS of the log posterior 58, against 2300 unscreened); at 0.25 none.
constexpr double kTemper = 0.25;
// A carried covariance that gives some element more than kForeign times the
// variance of the chain's own first kOwnStates or more burn-in states was
// estimated elsewhere (see dropforeign()).
constexpr double kForeign = 10.0;
constexpr double kOwnStates = 50.0;

// The state as one vector: theta with sigma as its logarithm, the free
// shifts, then, with the height terms sampled, the free offsets and the free
// log scales.
void gather(const Sampler* s, const double* theta, const double* shift, double* x) {
  const int P = static_cast<int>(s->P), N = s->N;
  for (int j = 0; j < P - 1; ++j) x[j] = theta[j];
  x[P - 1] = std::log(theta[P - 1]);
  for (int i = 0; i < N - 1; ++i) x[P + i] = shift[i];
  if (!s->heights) return;
  for (int i = 0; i < N - 1; ++i) {
    x[P + N - 1 + i] = s->height[offset_at(N, i)];
    x[P + 2 * (N - 1) + i] = s->height[logscale_at(N, i)];
  }
}

// The height slot of element j >= P + N - 1 of the vector.
int heightslot(const Sampler* s, int j) {
  const int P = static_cast<int>(s->P), N = s->N;
  const int h = j - (P + N - 1);
  return h < N - 1 ? offset_at(N, h) : logscale_at(N, h - (N - 1));
}

// The single-site proposal scale of element j of the vector (relative to
// sigma for log sigma).
double sitescale(const Sampler* s, int j) {
  const int P = static_cast<int>(s->P);
  if (j == P - 1) return s->thetascale[j] / s->theta[j];
  if (j < P) return s->thetascale[j];
  if (j >= P + s->N - 1) return s->heightscale[heightslot(s, j)];
  return s->adaptshift ? s->shiftscales[j - P] : s->shiftscale;
}

}  // namespace

bool cholesky(const double* a, int d, double* L) {
  for (int j = 0; j < d; ++j) {
    for (int k = 0; k <= j; ++k) {
      double v = a[static_cast<std::size_t>(j) * d + k];
      for (int m = 0; m < k; ++m) {
        v -= L[static_cast<std::size_t>(j) * d + m] * L[static_cast<std::size_t>(k) * d + m];
      }
      if (j == k) {
        if (!(v > 0) || !std::isfinite(v)) return false;
        L[static_cast<std::size_t>(j) * d + j] = std::sqrt(v);
      } else {
        L[static_cast<std::size_t>(j) * d + k] = v / L[static_cast<std::size_t>(k) * d + k];
      }
    }
    for (int k = j + 1; k < d; ++k) L[static_cast<std::size_t>(j) * d + k] = 0.0;
  }
  return true;
}

void setupmv(Sampler* s, Mvmove* mv, const MvStart& start, int steps, bool only, bool screen) {
  const int d = static_cast<int>(s->P) + (s->heights ? 3 : 1) * (s->N - 1);
  const std::size_t dd = static_cast<std::size_t>(d) * static_cast<std::size_t>(d);
  mv->d = d;
  mv->steps = steps;
  mv->only = only;
  mv->chol = scratch<double>(dd);
  mv->cov = scratch<double>(dd);
  mv->mean = scratch<double>(static_cast<std::size_t>(d));
  mv->comoment = scratch<double>(dd);
  mv->work = scratch<double>(dd);
  mv->trial = scratch<double>(dd);
  mv->x = scratch<double>(static_cast<std::size_t>(d));
  mv->z = scratch<double>(static_cast<std::size_t>(d));
  mv->screen = screen;
  mv->centred = false;
  mv->centre = screen ? scratch<double>(static_cast<std::size_t>(d)) : nullptr;
  mv->u = screen ? scratch<double>(static_cast<std::size_t>(d)) : nullptr;
  mv->passed = 0;
  mv->observed = 0.0;
  mv->rmcount = 0.0;
  mv->tried = 0;
  mv->took = 0;
  bool ok = false;
  if (start.cov) {
    for (std::size_t e = 0; e < dd; ++e) mv->cov[e] = start.cov[e];
    ok = cholesky(mv->cov, d, mv->chol);
    mv->logscale = start.logscale;
  }
  if (!ok) {
    for (std::size_t e = 0; e < dd; ++e) mv->cov[e] = 0.0;
    for (int j = 0; j < d; ++j) {
      const double sc = sitescale(s, j);
      mv->cov[static_cast<std::size_t>(j) * d + j] = sc * sc;
    }
    cholesky(mv->cov, d, mv->chol);
    if (!start.cov) mv->logscale = std::log(2.38 / std::sqrt(static_cast<double>(d)));
  }
  // A carried covariance is worth more states than a guess from the scales.
  mv->carried = ok && start.cov;
  mv->baseweight = mv->carried ? (d > 100 ? d : 100.0) : kShrink;
  mv->base = nullptr;
  if (mv->carried) {
    mv->base = scratch<double>(dd);
    for (std::size_t e = 0; e < dd; ++e) mv->base[e] = mv->cov[e];
  }
  s->mv = mv;
}

namespace {

// The screen's log ratio log g(x + tau L z) - log g(x) for the current
// state x: with u = L^-1 (x - centre), -kTemper sum tau z_j (u_j + tau z_j / 2).
double screenratio(Sampler* s, double tau) {
  Mvmove* mv = s->mv;
  const int d = mv->d;
  gather(s, s->theta, s->shift, mv->x);
  double r = 0.0;
  for (int j = 0; j < d; ++j) {
    const double* Lj = mv->chol + static_cast<std::size_t>(j) * d;
    double v = mv->x[j] - mv->centre[j];
    for (int k = 0; k < j; ++k) v -= Lj[k] * mv->u[k];
    mv->u[j] = v / Lj[j];
    const double step = tau * mv->z[j];
    r -= step * (mv->u[j] + 0.5 * step);
  }
  return kTemper * r;
}

// Judges a screened proposal: outside the support rejected unevaluated
// without a uniform, as judge() does; else one uniform, and the evaluation
// only when the screen passes it. Returns the acceptance probability's
// estimate for the recursion on log tau: the second stage's probability
// when passed (and evaluated), else 0 (its mean is the acceptance probability).
double screened(Sampler* s, double tau, bool* ok, bool* passed) {
  *ok = false;
  *passed = false;
  if (!insupport(s)) return 0.0;
  const double rg = screenratio(s, tau);
  const double logu = std::log(fineuniform());
  if (!(logu < rg)) return 0.0;
  *passed = true;
  return judgestaged(s, 0.0, rg, logu, ok);
}

}  // namespace

void mvstep(Sampler* s, bool adapting) {
  Mvmove* mv = s->mv;
  const int d = mv->d, P = static_cast<int>(s->P), N = s->N;
  normals(mv->z, d);
  const double tau = std::exp(mv->logscale);
  for (int j = 0; j < d; ++j) {
    const double* Lj = mv->chol + static_cast<std::size_t>(j) * d;
    double step = 0.0;
    for (int k = 0; k <= j; ++k) step += Lj[k] * mv->z[k];
    if (j < P - 1) {
      s->thetaprop[j] = s->theta[j] + tau * step;
    } else if (j == P - 1) {
      s->thetaprop[j] = std::exp(std::log(s->theta[j]) + tau * step);
    } else if (j < P + N - 1) {
      s->shiftprop[j - P] = s->shift[j - P] + tau * step;
    } else {
      const int e = heightslot(s, j);
      s->heightprop[e] = s->height[e] + tau * step;
    }
  }
  bool ok = false;
  bool passed = false;
  const double alpha =
      mv->screen && mv->centred ? screened(s, tau, &ok, &passed) : judge(s, 0.0, &ok);
  settleall(s, ok);
  if (adapting) {
    const double gamma = std::pow(mv->rmcount + 10.0, -0.6);
    mv->logscale += gamma * (alpha - kTarget);
    if (mv->logscale > 3.0) mv->logscale = 3.0;
    if (mv->logscale < -30.0) mv->logscale = -30.0;
    mv->rmcount += 1.0;
  } else {
    mv->tried++;
    if (ok) mv->took++;
    if (passed) mv->passed++;
  }
}

namespace {

// Element j's variance in the running moments of n states, floored as in
// mvrefresh().
double ownvariance(const Sampler* s, std::size_t j, double n) {
  const Mvmove* mv = s->mv;
  const std::size_t d = static_cast<std::size_t>(mv->d);
  const double v = mv->comoment[j * d + j] / (n - 1);
  const double floor = 0.01 * sitescale(s, static_cast<int>(j));
  return v < floor * floor ? floor * floor : v;
}

// Replaces a carried covariance that the chain's own states contradict by
// the covariance of those states. A covariance carried from an exploration
// chain that was still travelling from its start can give an element tens
// of times the variance that the posterior has; shrunk toward it, the
// frozen factor then proposes steps of many posterior sds along that
// element, and the recursion lowers tau until every other direction
// crawls.
void dropforeign(Sampler* s) {
  Mvmove* mv = s->mv;
  const std::size_t d = static_cast<std::size_t>(mv->d);
  const double n = mv->observed;
  if (!mv->carried || n < kOwnStates) return;
  bool foreign = false;
  for (std::size_t j = 0; j < d && !foreign; ++j) {
    foreign = mv->base[j * d + j] > kForeign * ownvariance(s, j, n);
  }
  if (!foreign) return;
  for (std::size_t j = 0; j < d; ++j) {
    for (std::size_t k = 0; k < j; ++k) {
      const double c = mv->comoment[j * d + k] / (n - 1);
      mv->base[j * d + k] = c;
      mv->base[k * d + j] = c;
    }
    mv->base[j * d + j] = ownvariance(s, j, n);
  }
}

}  // namespace

void mvreset(Sampler* s) {
  Mvmove* mv = s->mv;
  const std::size_t d = static_cast<std::size_t>(mv->d);
  dropforeign(s);
  mv->observed = 0.0;
  for (std::size_t j = 0; j < d; ++j) mv->mean[j] = 0.0;
  for (std::size_t e = 0; e < d * d; ++e) mv->comoment[e] = 0.0;
}

void mvobserve(Sampler* s) {
  Mvmove* mv = s->mv;
  const int d = mv->d;
  gather(s, s->theta, s->shift, mv->x);
  mv->observed += 1.0;
  const double n = mv->observed;
  // Welford: the deviation from the old mean times the deviation from the
  // new one.
  for (int j = 0; j < d; ++j) {
    const double delta = mv->x[j] - mv->mean[j];
    mv->z[j] = delta;
    mv->mean[j] += delta / n;
  }
  for (int j = 0; j < d; ++j) {
    double* row = mv->comoment + static_cast<std::size_t>(j) * d;
    const double dj = mv->z[j];
    for (int k = 0; k <= j; ++k) row[k] += dj * (mv->x[k] - mv->mean[k]);
  }
}

void mvrefresh(Sampler* s) {
  Mvmove* mv = s->mv;
  const int d = mv->d;
  const double n = mv->observed;
  if (n < 2) return;
  // The running estimate and the starting covariance, weighted by the
  // states each stands for.
  const double w = n / (n + mv->baseweight);
  double* a = mv->work;
  for (int j = 0; j < d; ++j) {
    for (int k = 0; k <= j; ++k) {
      const std::size_t jk = static_cast<std::size_t>(j) * d + k;
      const double sample = mv->comoment[jk] / (n - 1);
      // Without a carried covariance the estimate keeps its variances and
      // shrinks its covariances toward zero.
      const double target = mv->carried ? mv->base[jk] : (j == k ? sample : 0.0);
      const double c = w * sample + (1 - w) * target;
      a[jk] = c;
      a[static_cast<std::size_t>(k) * d + j] = c;
    }
    // A variance never below a hundredth of the element's single-site
    // scale, so that an element that has not moved keeps a positive one.
    const double floor = 0.01 * sitescale(s, j);
    double& v = a[static_cast<std::size_t>(j) * d + j];
    if (v < floor * floor) v = floor * floor;
  }
  if (!cholesky(a, d, mv->trial)) return;
  // The screen's Gaussian: this factor about the mean of the states it came from.
  if (mv->screen) {
    for (int j = 0; j < d; ++j) mv->centre[j] = mv->mean[j];
    mv->centred = true;
  }
  double* t = mv->cov;
  mv->cov = a;
  mv->work = t;
  t = mv->chol;
  mv->chol = mv->trial;
  mv->trial = t;
}
