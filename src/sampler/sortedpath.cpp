#include "numeric/fparith.h"  // first: no fused multiply-adds

#include "sampler/sortedpath.h"
#include "bexolt.h"
#include "host/rapi.h"
#include "model/likely.h"
#include "model/sortedsum.h"
#include "model/state.h"

#include <cstddef>

namespace {

std::size_t row(int j, int T) { return static_cast<std::size_t>(j) * static_cast<std::size_t>(T); }

// Curve j's times shifted by shift[j] and warped through every component,
// as logposterior() warps them.
void warpcurve(const Sampler* s, double* theta, const double* shift, int j, double* curamp,
               double* w) {
  const int N = s->N, T = s->T, K = s->K;
  for (int k = 0; k < K; ++k) curamp[k] = j < N - 1 ? theta[amp_at(K, N, k, j)] : s->lastamp[k];
  const double* t = s->tobs + row(j, T);
  for (int i = 0; i < T; ++i) w[i] = t[i] + shift[j];
  warp3(theta, curamp, s->lwidth, s->rwidth, w, T, N, K, s->tmin, s->tmax);
}

}  // namespace

Sortedpath* newsortedpath(int N, int T, int B, const double* yobs) {
  Sortedpath* p = scratch<Sortedpath>(1);
  const std::size_t NT = row(N, T);
  p->warped = scratch<double>(NT);
  p->prop = scratch<double>(NT);
  p->order = scratch<std::uint32_t>(2 * NT);
  p->vbump = scratch<double>(3 * static_cast<std::size_t>(B));
  p->vweight = scratch<double>(static_cast<std::size_t>(B));
  void* mem = scratch<double>(sortedtreebytes(N, T, B, 2) / sizeof(double) + 1);
  p->tree = sortedtreeinit(mem, yobs, N, T, B, 2);
  p->pending = false;
  return p;
}

double sortedevaluate(Sampler* s, double* theta, double* vweight, double* vbump, Change change,
                      int curve) {
  Sortedpath* p = s->sorted;
  const Model& md = s->model;
  const int N = s->N, T = s->T, K = s->K, B = s->B;
  p->pending = false;
  lastamps(theta, K, N, s->lastamp);
  double prod = 0.0;
  if (!priorfront(md, theta, s->shiftprop, &prod)) return 0.0;
  double S = 0.0;
  for (int j = 0; j < N - 1; ++j) S = S - s->shiftprop[j];
  s->shiftprop[N - 1] = S;
  prod = priorback(md, prod, S, s->lastamp);
  widths(theta, K, s->lwidth, s->rwidth);

  p->sigma = theta[sigma_at(K, N)];
  copyn(p->vbump, vbump, 3 * static_cast<std::size_t>(B));
  copyn(p->vweight, vweight, static_cast<std::size_t>(B));
  double total = 0.0;
  if (change == Change::kCurve) {
    // The moved curve and the last one, whose shift and amplitudes follow.
    const int curves[2] = {curve, N - 1};
    const double* rows[2] = {p->prop, p->prop + T};
    warpcurve(s, theta, s->shiftprop, curve, s->ws.curamp, p->prop);
    warpcurve(s, theta, s->shiftprop, N - 1, s->ws.curamp, p->prop + T);
    total = sortedtreestep(p->tree, curves, 2, rows);
  } else {
    const double* w = p->warped;
    if (change == Change::kAll) {
      for (int j = 0; j < N; ++j)
        warpcurve(s, theta, s->shiftprop, j, s->ws.curamp, p->prop + row(j, T));
      w = p->prop;
    }
    total = sortedpairsum(w, static_cast<std::size_t>(T), s->yobs, N, T, p->sigma, p->vbump, B,
                          p->vweight, p->order);
  }
  p->change = change;
  p->curve = curve;
  p->pending = true;
  const double pairs = static_cast<double>(static_cast<long long>(N) * (N - 1));
  const double ell = N < 2 ? 0.0 : -((1 / pairs) * total);
  return posteriorof(md, prod, s->weight, ell);
}

void sortedcommit(Sampler* s, bool accepted) {
  Sortedpath* p = s->sorted;
  if (!p->pending) return;
  p->pending = false;
  const int N = s->N, T = s->T;
  if (p->change == Change::kCurve) {
    sortedtreecommit(p->tree, accepted);
    if (accepted) {
      copyn(p->warped + row(p->curve, T), p->prop, static_cast<std::size_t>(T));
      copyn(p->warped + row(N - 1, T), p->prop + T, static_cast<std::size_t>(T));
    }
    return;
  }
  if (!accepted) return;
  if (p->change == Change::kAll) copyn(p->warped, p->prop, row(N, T));
  sortedtreeload(p->tree, p->warped, static_cast<std::size_t>(T), p->sigma, p->vbump, p->vweight);
}
