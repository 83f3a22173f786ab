#include "numeric/fparith.h"  // first: no fused multiply-adds

#include "sampler/sortedpath.h"
#include "bexolt.h"
#include "host/rapi.h"
#include "model/likely.h"
#include "model/sortedsum.h"
#include "model/state.h"
#include "sampler/pool.h"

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

// The tree's tasks on the sampler's pool.
void poolfor(void* ctx, int n, Sortedtask task, void* data) {
  struct Call {
    Sortedtask task;
    void* data;
  } call = {task, data};
  static_cast<Pool*>(ctx)->run(
      n,
      [](void* d, int i, int /*worker*/) {
        const Call* c = static_cast<const Call*>(d);
        c->task(c->data, i);
      },
      &call);
}

// Points of a proposal of every curve below which its curves are warped on
// the calling thread alone.
constexpr std::size_t kSplitPoints = 8192;

}  // namespace

Sortedpath* newsortedpath(int N, int T, int K, int B, const double* yobs, Pool* pool,
                          bool heights) {
  Sortedpath* p = scratch<Sortedpath>(1);
  const std::size_t NT = row(N, T);
  const int threads = pool ? pool->size() : 1;
  p->warped = scratch<double>(NT);
  p->prop = scratch<double>(NT);
  p->curamp = scratch<double>(static_cast<std::size_t>(threads) * static_cast<std::size_t>(K));
  p->vbump = scratch<double>(3 * static_cast<std::size_t>(B));
  p->vweight = scratch<double>(static_cast<std::size_t>(B));
  void* mem = scratch<double>(sortedtreebytes(N, T, B, 2) / sizeof(double) + 1);
  p->values = heights ? scratch<double>(NT) : nullptr;
  p->saved = heights ? scratch<double>(NT) : nullptr;
  p->nsaved = 0;
  p->tree = sortedtreeinit(mem, heights ? p->values : yobs, N, T, B, 2);
  if (threads > 1) sortedtreethreads(p->tree, poolfor, pool);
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
  // The compared values of the proposal: every curve's for a change of all
  // curves, the moved and the last curve's for a change of heights; the
  // current ones are kept to put back.
  const bool onecurve = change == Change::kHeight || change == Change::kCurveHeight;
  p->nsaved = 0;
  if (p->values && (change == Change::kAll || onecurve)) {
    lastheights(s->heightprop, N);
    const int two[2] = {curve, N - 1};
    const int n = change == Change::kAll ? N : 2;
    for (int q = 0; q < n; ++q) {
      const int j = n == N ? q : two[q];
      copyn(p->saved + row(q, T), p->values + row(j, T), static_cast<std::size_t>(T));
      scaledrow(s->yobs, s->heightprop, N, T, j, p->values);
    }
    p->nsaved = n;
  }
  // A proposal whose warped times decrease is outside the support: the
  // values it wrote are put back.
  auto disorder = [&](const double* w, int n) {
    if (inorder(w, static_cast<std::size_t>(T), n, T)) return false;
    const int two[2] = {curve, N - 1};
    for (int q = 0; q < p->nsaved; ++q) {
      const int j = p->nsaved == N ? q : two[q];
      copyn(p->values + row(j, T), p->saved + row(q, T), static_cast<std::size_t>(T));
    }
    p->nsaved = 0;
    return true;
  };
  double total = 0.0;
  if (change == Change::kCurve) {
    // The moved curve and the last one, whose shift and amplitudes follow.
    const int curves[2] = {curve, N - 1};
    const double* rows[2] = {p->prop, p->prop + T};
    warpcurve(s, theta, s->shiftprop, curve, s->ws.curamp, p->prop);
    warpcurve(s, theta, s->shiftprop, N - 1, s->ws.curamp, p->prop + T);
    if (disorder(p->prop, 2)) return 0.0;
    total = sortedtreestep(p->tree, curves, 2, rows);
  } else {
    const double* w = p->warped;
    if (change == Change::kCurveHeight) {
      // The tree's step holds each curve's values fixed, so a curve whose
      // values and times both move is scored from one sorted sweep, like a
      // step of heights: the current times with the two moved rows.
      copyn(p->prop, p->warped, row(N, T));
      warpcurve(s, theta, s->shiftprop, curve, s->ws.curamp, p->prop + row(curve, T));
      warpcurve(s, theta, s->shiftprop, N - 1, s->ws.curamp, p->prop + row(N - 1, T));
      w = p->prop;
    } else if (change == Change::kAll) {
      // Each curve is warped alone, so the threads change no value.
      struct Warp {
        const Sampler* s;
        double* theta;
        double* out;
        int K, T;
      } job = {s, theta, p->prop, K, T};
      const Pool::Task task = [](void* data, int j, int worker) {
        const Warp* b = static_cast<const Warp*>(data);
        warpcurve(b->s, b->theta, b->s->shiftprop, j, b->s->sorted->curamp + row(worker, b->K),
                  b->out + row(j, b->T));
      };
      if (s->pool && row(N, T) >= kSplitPoints) {
        s->pool->run(N, task, &job);
      } else {
        for (int j = 0; j < N; ++j) task(&job, j, 0);
      }
      w = p->prop;
    }
    if (w == p->prop && disorder(w, N)) return 0.0;
    total = sortedtreeall(p->tree, w, static_cast<std::size_t>(T), p->sigma, p->vbump, p->vweight);
  }
  p->change = change;
  p->curve = curve;
  p->pending = true;
  const double pairs = static_cast<double>(static_cast<long long>(N) * (N - 1));
  const double ell = N < 2 ? 0.0 : -((1 / pairs) * total);
  if (p->values) return posteriorof(md, prod, s->weight, ell) + heightprior(md, s->heightprop);
  return posteriorof(md, prod, s->weight, ell);
}

void sortedcommit(Sampler* s, bool accepted) {
  Sortedpath* p = s->sorted;
  if (!p->pending) return;
  p->pending = false;
  const int N = s->N, T = s->T;
  // The tree rebuilds from the proposal's rows, which stay as they are
  // until the next proposal.
  sortedtreecommit(p->tree, accepted);
  if (!accepted) {
    const int two[2] = {p->curve, N - 1};
    for (int q = 0; q < p->nsaved; ++q) {
      const int j = p->nsaved == N ? q : two[q];
      copyn(p->values + row(j, T), p->saved + row(q, T), static_cast<std::size_t>(T));
    }
    p->nsaved = 0;
    return;
  }
  p->nsaved = 0;
  if (p->change == Change::kCurve) {
    copyn(p->warped + row(p->curve, T), p->prop, static_cast<std::size_t>(T));
    copyn(p->warped + row(N - 1, T), p->prop + T, static_cast<std::size_t>(T));
  } else if (p->change == Change::kCurveHeight) {
    copyn(p->warped + row(p->curve, T), p->prop + row(p->curve, T), static_cast<std::size_t>(T));
    copyn(p->warped + row(N - 1, T), p->prop + row(N - 1, T), static_cast<std::size_t>(T));
  } else if (p->change == Change::kAll) {
    // The proposal's rows become the state's: the buffers trade places.
    double* w = p->warped;
    p->warped = p->prop;
    p->prop = w;
  }
}
