#include "numeric/fparith.h"  // first: no fused multiply-adds

#include "sampler/compmove.h"

#include "host/rapi.h"
#include "sampler/mvmove.h"
#include "sampler/sampler.h"

#include <cmath>
#include <cstddef>

namespace {

constexpr double kTarget = 0.44;

enum Kind { kTranslate = 0, kWiden = 1, kScale = 2 };

// Writes the proposal of one move into thetaprop; returns its log Jacobian.
double propose(Sampler* s, int k, Kind kind, double step) {
  const int K = s->K, N = s->N;
  const int c = centre_at(K, k), l = left_at(K, k), r = right_at(K, k);
  const double* th = s->theta;
  double* pr = s->thetaprop;
  if (kind == kTranslate) {
    pr[c] = th[c] + step;
    pr[l] = th[l] + step;
    pr[r] = th[r] + step;
    return 0.0;
  }
  const double f = std::exp(step);
  if (kind == kWiden) {
    pr[l] = th[c] - (th[c] - th[l]) * f;
    pr[r] = th[c] + (th[r] - th[c]) * f;
    return 2 * step;
  }
  for (int i = 0; i < N - 1; ++i) {
    const int idx = amp_at(K, N, k, i);
    pr[idx] = th[idx] * f;
  }
  return (N - 1) * step;
}

// Puts the elements a move touched back into agreement: the proposal's into
// theta when it was accepted, theta's into the proposal when not.
void settle(Sampler* s, int k, Kind kind, bool ok) {
  const int K = s->K, N = s->N;
  double* from = ok ? s->thetaprop : s->theta;
  double* to = ok ? s->theta : s->thetaprop;
  if (kind == kScale) {
    for (int i = 0; i < N - 1; ++i) {
      const int idx = amp_at(K, N, k, i);
      to[idx] = from[idx];
    }
    if (ok) resum(s);
    return;
  }
  const int ends[3] = {centre_at(K, k), left_at(K, k), right_at(K, k)};
  for (const int idx : ends) to[idx] = from[idx];
}

// One move; returns the acceptance probability, 0 when rejected unevaluated.
double onemove(Sampler* s, int k, Kind kind, double step, bool* ok) {
  const double alpha = judge(s, propose(s, k, kind, step), ok);
  settle(s, k, kind, *ok);
  return alpha;
}

}  // namespace

void setupcomp(Sampler* s, Compmove* cm, const double* start) {
  const int K = s->K;
  cm->K = K;
  cm->logscale = scratch<double>(static_cast<std::size_t>(3 * K));
  for (int k = 0; k < K; ++k) {
    double* ls = cm->logscale + 3 * k;
    if (start) {
      for (int j = 0; j < 3; ++j) ls[j] = start[3 * k + j];
    } else {
      ls[kTranslate] = std::log(s->thetascale[centre_at(K, k)]);
      ls[kWiden] = std::log(0.1);
      ls[kScale] = std::log(0.1);
    }
  }
  cm->rmcount = 0.0;
  cm->tried = 0;
  cm->took = 0;
  s->cm = cm;
}

void compsweep(Sampler* s, bool adapting) {
  Compmove* cm = s->cm;
  const int K = s->K;
  // The translation never steps by more than the time range, a factor never
  // by more than e per standard deviation.
  const double toplog[3] = {std::log(s->trange), 0.0, 0.0};
  const double gamma = std::pow(cm->rmcount + 10.0, -0.6);
  double z[4];
  for (int k = 0; k < K; ++k) {
    normals(z, 3);
    double* ls = cm->logscale + 3 * k;
    for (int j = 0; j < 3; ++j) {
      const Kind kind = static_cast<Kind>(j);
      bool ok = false;
      const double alpha = onemove(s, k, kind, std::exp(ls[j]) * z[j], &ok);
      if (adapting) {
        ls[j] += gamma * (alpha - kTarget);
        if (ls[j] > toplog[j]) ls[j] = toplog[j];
        if (ls[j] < -30.0) ls[j] = -30.0;
      } else {
        cm->tried++;
        if (ok) cm->took++;
      }
    }
  }
  if (adapting) cm->rmcount += 1.0;
}
