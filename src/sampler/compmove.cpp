#include "numeric/fparith.h"  // first: no fused multiply-adds

#include "sampler/compmove.h"

#include "host/rapi.h"
#include "sampler/mhstep.h"
#include "sampler/sampler.h"

#include <cmath>
#include <cstddef>

namespace {

constexpr double kTarget = 0.44;

enum Kind {
  kTranslate = 0,
  kWiden = 1,
  kScale = 2,
  kLeftSide = 3,
  kRightSide = 4,
  kLeftSlide = 5,
  kRightSlide = 6,
  kRelocate = 7
};

bool movesamplitudes(Kind kind) {
  return kind == kScale || kind == kLeftSide || kind == kRightSide || kind == kLeftSlide ||
         kind == kRightSlide;
}

// Times in time units: the translation and the slides.
bool additive(Kind kind) { return kind == kTranslate || kind == kLeftSlide || kind == kRightSlide; }

// Every stored amplitude of component k times m / m', m and m' the narrower
// width before and after; returns the log Jacobian of that scaling.
double keepheights(Sampler* s, int k, double L, double R, double L2, double R2) {
  const int K = s->K, N = s->N;
  const double m = R > L ? L : R;
  const double m2 = R2 > L2 ? L2 : R2;
  const double g = m / m2;
  for (int i = 0; i < N - 1; ++i) {
    const int idx = amp_at(K, N, k, i);
    s->thetaprop[idx] = s->theta[idx] * g;
  }
  return (N - 1) * std::log(g);
}

// Writes the proposal of one move into thetaprop; returns its log Jacobian.
double propose(Sampler* s, int k, Kind kind, double step) {
  const int K = s->K, N = s->N;
  const int c = centre_at(K, k), l = left_at(K, k), r = right_at(K, k);
  const double* th = s->theta;
  double* pr = s->thetaprop;
  if (kind == kRelocate) {
    // step is a uniform on (0, 1): the centre anywhere its widths allow.
    const double L = th[c] - th[l], R = th[r] - th[c];
    const double lo = s->tlow + L, hi = s->thigh - R;
    pr[c] = lo + (hi - lo) * step;
    pr[l] = pr[c] - L;
    pr[r] = pr[c] + R;
    return 0.0;
  }
  if (kind == kTranslate) {
    pr[c] = th[c] + step;
    pr[l] = th[l] + step;
    pr[r] = th[r] + step;
    return 0.0;
  }
  if (kind == kLeftSlide || kind == kRightSlide) {
    // The centre and one end by step, the other end still: the moving
    // end's side keeps its width, the other side's changes by -step
    // (left) or +step (right).
    pr[c] = th[c] + step;
    if (kind == kLeftSlide) {
      pr[l] = th[l] + step;
    } else {
      pr[r] = th[r] + step;
    }
    const double L2 = pr[c] - pr[l], R2 = pr[r] - pr[c];
    if (!(L2 > 0.0 && R2 > 0.0)) return 0.0;  // out of order: the support check rejects it
    return keepheights(s, k, th[c] - th[l], th[r] - th[c], L2, R2);
  }
  const double f = std::exp(step);
  if (kind == kLeftSide || kind == kRightSide) {
    // One side's width times f, every amplitude times m / m' (m the
    // narrower width), so that every curve's displacement height, which
    // follows the narrower side, stays as it was.
    const double L = th[c] - th[l], R = th[r] - th[c];
    double L2 = L, R2 = R;
    if (kind == kLeftSide) {
      L2 = L * f;
      pr[l] = th[c] - L2;
    } else {
      R2 = R * f;
      pr[r] = th[c] + R2;
    }
    return step + keepheights(s, k, L, R, L2, R2);
  }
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
  if (movesamplitudes(kind)) {
    for (int i = 0; i < N - 1; ++i) {
      const int idx = amp_at(K, N, k, i);
      to[idx] = from[idx];
    }
    if (ok) resum(s);
    if (kind == kScale) return;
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

void setupcomp(Sampler* s, Compmove* cm, const double* start, int nkind, bool relocate) {
  const int K = s->K;
  cm->K = K;
  cm->nkind = nkind;
  cm->relocate = relocate;
  cm->logscale = scratch<double>(static_cast<std::size_t>(nkind * K));
  for (int k = 0; k < K; ++k) {
    double* ls = cm->logscale + nkind * k;
    if (start) {
      for (int j = 0; j < nkind; ++j) ls[j] = start[nkind * k + j];
    } else {
      for (int j = 0; j < nkind; ++j) {
        ls[j] = additive(static_cast<Kind>(j)) ? std::log(s->thetascale[centre_at(K, k)])
                                               : std::log(0.1);
      }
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
  // The translation and the slides never step by more than the time range, a
  // factor never by more than e per standard deviation.
  const int nk = cm->nkind;
  const double toptime = std::log(s->trange);
  const double gamma = std::pow(cm->rmcount + 10.0, -0.6);
  double z[kMaxKinds];
  for (int k = 0; k < K; ++k) {
    normals(z, nk);
    double* ls = cm->logscale + nk * k;
    for (int j = 0; j < nk; ++j) {
      const Kind kind = static_cast<Kind>(j);
      bool ok = false;
      const double alpha = onemove(s, k, kind, std::exp(ls[j]) * z[j], &ok);
      if (adapting) {
        ls[j] += gamma * (alpha - kTarget);
        const double top = additive(kind) ? toptime : 0.0;
        if (ls[j] > top) ls[j] = top;
        if (ls[j] < -30.0) ls[j] = -30.0;
      } else {
        cm->tried++;
        if (ok) cm->took++;
      }
    }
    if (cm->relocate) {
      bool ok = false;
      onemove(s, k, kRelocate, fineuniform(), &ok);
      if (!adapting) {
        cm->tried++;
        if (ok) cm->took++;
      }
    }
  }
  if (adapting) cm->rmcount += 1.0;
}
