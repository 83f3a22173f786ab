/*
 * Prepares what a run needs before sampling: the ranges of the data, the starting state and
 * proposal scales, and the model, missing-point and workspace structures. The set-up and the model
 * both take their ranges from the same function, so start values and model bounds agree for the
 * same data. A run of K > 1 components grows out of a state of K-1 components, while K = 1 starts
 * from the data alone. Memory comes zero-filled from scratch(), so slots left unwritten start at 0
 * and nothing is freed here.
 */
#include "numeric/fparith.h"  // first: no fused multiply-adds

#include "host/setup.h"
#include "host/rapi.h"
#include "model/state.h"

#include <cstddef>

void dataranges(const double* tobs, const double* yobs, int N, int T, double* tmin, double* tmax,
                double* ymin, double* ymax) {
  // Only the first N-1 curves set the ranges; with N = 1 the values reduce to
  // the first one and the times to curve 0's.
  double lo = yobs[0], hi = yobs[0];
  const std::size_t n = static_cast<std::size_t>(N - 1) * T;
  for (std::size_t e = 0; e < n; ++e) {
    if (yobs[e] > hi) hi = yobs[e];
    if (yobs[e] < lo) lo = yobs[e];
  }
  *ymin = lo;
  *ymax = hi;
  double first = tobs[0], end = tobs[T - 1];
  // Curve 0 seeded both ends. Only each curve's first and last times are compared, so times must
  // ascend within a curve.
  for (int j = 1; j < N - 1; ++j) {
    const std::size_t o = static_cast<std::size_t>(j) * T;
    if (tobs[o + T - 1] > end) end = tobs[o + T - 1];
    if (tobs[o] < first) first = tobs[o];
  }
  *tmin = first;
  *tmax = end;
}

// With K = 1 `old` is never read and the shifts stay 0. With K > 1 it must hold (N+2)(K-1)+1
// values of theta and of scale, N-1 shifts and B weights, all copied here.
void setuprun(Run* run, const double* tobs, const double* yobs, int N, int T, int K, int B,
              const Carried& old) {
  const double* thetachain = old.theta;
  const double* shiftchain = old.shift;
  const double* vweightchain = old.vweight;
  const double* tunedscale = old.scale;
  // Each component has a centre, a left, a right and N-1 amplitudes, N+2 in all, plus one noise
  // level: N = 10, K = 2 gives 25.
  const std::size_t P = static_cast<std::size_t>(N + 2) * K + 1;
  const std::size_t NT = static_cast<std::size_t>(N) * T;
  run->N = N;
  run->T = T;
  run->K = K;
  run->B = B;
  run->theta = scratch<double>(P);
  run->thetascale = scratch<double>(P);
  run->shift = scratch<double>(N > 1 ? N - 1 : 1);
  run->vweight = scratch<double>(B);
  run->vweightscale = scratch<double>(B);
  run->vbumpscale = scratch<double>(3 * static_cast<std::size_t>(B));
  run->warped = scratch<double>(NT);
  run->interp = scratch<double>(NT);
  run->lwidth = scratch<double>(K);
  run->rwidth = scratch<double>(K);
  run->lastamp = scratch<double>(K);
  run->curamp = scratch<double>(K);
  run->ampsum = scratch<double>(K);

  dataranges(tobs, yobs, N, T, &run->tmin, &run->tmax, &run->ymin, &run->ymax);
  const double trange = run->tmax - run->tmin;
  const double yrange = run->ymax - run->ymin;
  double* theta = run->theta;
  double* scale = run->thetascale;

  // The newest component starts mid-range: times from 0 to 8 give centre 4, left 2, right 6 and
  // proposal scales of 1.
  theta[centre_at(K, K - 1)] = (run->tmax + run->tmin) * 0.5;
  theta[left_at(K, K - 1)] = run->tmin + 0.25 * trange;
  theta[right_at(K, K - 1)] = run->tmax - 0.25 * trange;
  scale[centre_at(K, K - 1)] = 0.125 * trange;
  scale[left_at(K, K - 1)] = 0.125 * trange;
  scale[right_at(K, K - 1)] = 0.125 * trange;
  for (int i = 0; i < N - 1; ++i) {
    theta[amp_at(K, N, K - 1, i)] = 0;
    scale[amp_at(K, N, K - 1, i)] = 0.1;
  }

  if (K == 1) {
    // The noise level needs a start inside (0, yrange); its proposal scale,
    // a tenth of the value range, is as good a start as any.
    scale[sigma_at(K, N)] = yrange / 10;
    theta[sigma_at(K, N)] = yrange / 10;
    for (int b = 0; b < B; ++b) run->vweight[b] = yrange / 20;
  } else {
    // The previous run's theta has K-1 components; each block gains the
    // newest component's slot at its end.
    const int K1 = K - 1;
    // Source indices use K1 and destination indices K, because a slot's position depends on the
    // number of components.
    for (int k = 0; k < K1; ++k) {
      theta[centre_at(K, k)] = thetachain[centre_at(K1, k)];
      scale[centre_at(K, k)] = tunedscale[centre_at(K1, k)];
      theta[left_at(K, k)] = thetachain[left_at(K1, k)];
      scale[left_at(K, k)] = tunedscale[left_at(K1, k)];
      theta[right_at(K, k)] = thetachain[right_at(K1, k)];
      scale[right_at(K, k)] = tunedscale[right_at(K1, k)];
      for (int i = 0; i < N - 1; ++i) {
        theta[amp_at(K, N, k, i)] = thetachain[amp_at(K1, N, k, i)];
        scale[amp_at(K, N, k, i)] = tunedscale[amp_at(K1, N, k, i)];
      }
    }
    theta[sigma_at(K, N)] = thetachain[sigma_at(K1, N)];
    scale[sigma_at(K, N)] = tunedscale[sigma_at(K1, N)];
    for (int i = 0; i < N - 1; ++i) run->shift[i] = shiftchain[i];
    for (int b = 0; b < B; ++b) run->vweight[b] = vweightchain[b];
  }
  // The older state carries no scales for these, so they restart from the data's ranges for every
  // K.
  for (int b = 0; b < B; ++b) run->vweightscale[b] = yrange / 20;
  for (int e = 0; e < 3 * B; ++e) run->vbumpscale[e] = trange / 20;
}

// The model keeps pointers to the curves, so those arrays must outlive it.
Model callmodel(const double* tobs, const double* yobs, int N, int T, int K, int B, double priorsd,
                double* priortab, double* pnormtab) {
  Model m;
  m.N = N;
  m.T = T;
  m.K = K;
  m.B = B;
  m.tobs = const_cast<double*>(tobs);
  m.yobs = const_cast<double*>(yobs);
  dataranges(tobs, yobs, N, T, &m.tmin, &m.tmax, &m.ymin, &m.ymax);
  m.priorsd = priorsd;
  m.pnormtab = pnormtab;
  m.pt = prior_tables(priortab, K, N);
  return m;
}

// Flags 0 1 0 1 0 give first 1 and last 3; the gap between them shows only in `point`. Null flags
// return a default Observed.
Observed observedpoints(const unsigned char* point, int N, int T) {
  Observed o;
  if (!point) return o;
  int* first = scratch<int>(static_cast<std::size_t>(N));
  int* last = scratch<int>(static_cast<std::size_t>(N));
  for (int j = 0; j < N; ++j) {
    const unsigned char* p = point + static_cast<std::size_t>(j) * T;
    int f = 0, l = T - 1;
    while (f < T - 1 && !p[f]) ++f;
    while (l > 0 && !p[l]) --l;
    first[j] = f;
    last[j] = l;
  }
  o.point = point;
  o.first = first;
  o.last = last;
  return o;
}

// One block of 4K doubles is cut into four arrays of K; the initialiser's order must match
// Workspace's fields.
Workspace newworkspace(int N, int T, int K) {
  const std::size_t NT = static_cast<std::size_t>(N) * T, k = static_cast<std::size_t>(K);
  double* work = scratch<double>(4 * k);
  return {scratch<double>(NT), scratch<double>(NT), work, work + k, work + 2 * k, work + 3 * k};
}
