#include "numeric/fparith.h"  // first: no fused multiply-adds

#include "bexolt.h"
#include "host/rapi.h"
#include "sampler/fastpath.h"
#include "sampler/sampler.h"

#include <cstddef>
#include <cstdint>

double evaluate(Sampler* s, double* theta, double* vweight, double* vbump, Change change,
                int curve) {
  if (s->fast) return fastevaluate(s, theta, vweight, vbump, change, curve);
  const PriorTables& pt = s->pt;
  return likely(theta, vweight, vbump, s->B, s->shiftprop, s->tobs, s->yobs, s->K, s->N, s->T,
                pt.cheight, pt.lheight, pt.rheight, pt.aheight, pt.cedge, pt.ledge, pt.redge,
                pt.aedge, s->tmin, s->tmax, s->priorsd, s->warped, s->interp, s->lwidth,
                s->rwidth, s->lastamp, s->curamp, s->pnormtab);
}

void commit(Sampler* s, bool accepted) {
  if (s->fast) fastcommit(s, accepted);
}

void sweep(Sampler* s) {
  if (s->N >= 2) shiftblock(s);
  newestblock(s);
  if (s->K >= 2) jointblock(s);
  sigmablock(s);
  if (s->B >= 1) {
    bumpblock(s);
    weightblock(s);
  }
}

namespace {

void copy(double* to, const double* from, std::size_t n) {
  for (std::size_t e = 0; e < n; ++e) to[e] = from[e];
}

}  // namespace

void setupsampler(Sampler* s, double* tobs, double* yobs, int K, int nsweep, int N, int T,
                  double priorsd, double* thetascale, double* shift, double* theta,
                  double* vweightscale, double* vweight, double* vbumpstart, double* vbumpscale,
                  int B, const PriorTables& pt, double tmin, double tmax, double ymin,
                  double ymax, double* pnormtab, double* warped, double* interp, double* lwidth,
                  double* rwidth, double* lastamp, double* curamp, double* ampsum, Path path) {
  s->N = N;
  s->T = T;
  s->K = K;
  s->B = B;
  s->P = static_cast<std::uint32_t>(N + 2) * static_cast<std::uint32_t>(K) + 1;
  s->nsweep = nsweep > 0 ? static_cast<std::uint32_t>(nsweep) : 0;
  s->priorsd = priorsd;
  s->tmin = tmin;
  s->tmax = tmax;
  s->ymin = ymin;
  s->ymax = ymax;
  s->trange = tmax - tmin;
  s->yrange = ymax - ymin;
  s->shiftscale = s->trange / 100;
  s->tlow = tmin - 0.1 * s->trange;
  s->thigh = tmax + 0.1 * s->trange;
  s->bumpgap = s->trange / 100;
  s->tobs = tobs;
  s->yobs = yobs;
  s->pnormtab = pnormtab;
  s->pt = pt;
  s->warped = warped;
  s->interp = interp;
  s->lwidth = lwidth;
  s->rwidth = rwidth;
  s->lastamp = lastamp;
  s->curamp = curamp;
  s->ampsum = ampsum;

  const std::size_t P = s->P, nb = static_cast<std::size_t>(B), nc = static_cast<std::size_t>(N);
  s->theta = scratch<double>(P);
  s->thetaprop = scratch<double>(P);
  s->thetascale = scratch<double>(P);
  s->vweight = scratch<double>(nb);
  s->vweightprop = scratch<double>(nb);
  s->vweightscale = scratch<double>(nb);
  s->vbump = scratch<double>(3 * nb);
  s->vbumpprop = scratch<double>(3 * nb);
  s->vbumpscale = scratch<double>(3 * nb);
  s->shift = scratch<double>(nc);
  s->shiftprop = scratch<double>(nc);
  s->acc = scratch<std::uint32_t>(nc + 3);
  s->accvbump = scratch<std::uint32_t>(nb);
  s->accvweight = scratch<std::uint32_t>(nb);
  s->accjoint = 0;
  s->lpost = 0.0;
  // Taken here, once per run, so that no proposal allocates.
  s->fast = path == kPathCached ? newfastpath(N, T) : nullptr;

  copy(s->theta, theta, P);
  copy(s->thetaprop, theta, P);
  copy(s->thetascale, thetascale, P);
  copy(s->vweight, vweight, nb);
  copy(s->vweightprop, vweight, nb);
  copy(s->vweightscale, vweightscale, nb);
  copy(s->vbump, vbumpstart, 3 * nb);
  copy(s->vbumpprop, vbumpstart, 3 * nb);
  copy(s->vbumpscale, vbumpscale, 3 * nb);
  for (int i = 0; i < N - 1; ++i) {
    for (int k = 0; k < K; ++k) ampsum[k] += s->theta[amp_at(K, N, k, i)];
    s->shift[i] = shift[i];
    s->shiftprop[i] = shift[i];
  }
}

void amcmcpath(double* tobs, double* yobs, int K, int niter, int nsweep, int nburn, int N, int T,
               double priorsd, double* thetascale, double* shift, double* theta,
               double* vweightscale, double* vweight, double* vbumpstart, double* vbumpscale,
               int B, double* cheight, double* lheight, double* rheight, double* aheight,
               double* cedge, double* ledge, double* redge, double* aedge, double tmin,
               double tmax, double ymin, double ymax, double* pnormtab, double* thetachain,
               double* shiftchain, double* vweightchain, double* vbumpchain, double* tunedscale,
               int* bestindex, double* warped, double* interp, double* lwidth, double* rwidth,
               double* lastamp, double* curamp, double* ampsum, Path path, double* lposts) {
  Sampler s;
  const PriorTables pt = {cheight, lheight, rheight, aheight, cedge, ledge, redge, aedge};
  setupsampler(&s, tobs, yobs, K, nsweep, N, T, priorsd, thetascale, shift, theta, vweightscale,
               vweight, vbumpstart, vbumpscale, B, pt, tmin, tmax, ymin, ymax, pnormtab, warped,
               interp, lwidth, rwidth, lastamp, curamp, ampsum, path);
  const std::size_t P = s.P, nb = static_cast<std::size_t>(B), nc = static_cast<std::size_t>(N);

  s.lpost = evaluate(&s, s.theta, s.vweight, s.vbump, Change::kAll, -1);
  commit(&s, true);
  if (lposts) lposts[0] = s.lpost;
  double lpostbest = s.lpost;
  *bestindex = 1;
  if (niter <= 0) return;

  const std::uint32_t last = static_cast<std::uint32_t>(niter);
  const std::uint32_t burn = nburn > 0 ? static_cast<std::uint32_t>(nburn) : 0;
  std::size_t rows = 0;
  for (std::uint32_t iter = 1; iter <= last; ++iter) {
    R_CheckUserInterrupt();
    for (std::uint32_t sw = 1; sw <= s.nsweep; ++sw) sweep(&s);
    if (lposts) lposts[iter] = s.lpost;
    if (iter < burn) {
      if (iter % 30 == 0) adapt(&s);
    } else if (iter > burn) {
      if (rows == 0) copy(tunedscale, s.thetascale, P);
      copy(thetachain + rows * P, s.theta, P);
      copy(vweightchain + rows * nb, s.vweight, nb);
      copy(shiftchain + rows * (nc - 1), s.shift, nc - 1);
      copy(vbumpchain + rows * 3 * nb, s.vbump, 3 * nb);
      if (s.lpost > lpostbest) {
        lpostbest = s.lpost;
        *bestindex = static_cast<int>(iter - burn);
      }
      ++rows;
    }
    if (iter % 200 == 0) Rprintf("progress: %d chains.\n", static_cast<int>(iter));
  }
}

extern "C" void amcmc(double* tobs, double* yobs, int K, int niter, int nsweep, int nburn, int N,
                      int T, double priorsd, double* thetascale, double* shift, double* theta,
                      double* vweightscale, double* vweight, double* vbumpstart,
                      double* vbumpscale, int B, double* cheight, double* lheight,
                      double* rheight, double* aheight, double* cedge, double* ledge,
                      double* redge, double* aedge, double tmin, double tmax, double ymin,
                      double ymax, double* pnormtab, double* thetachain, double* shiftchain,
                      double* vweightchain, double* vbumpchain, double* tunedscale,
                      int* bestindex, double* warped, double* interp, double* lwidth,
                      double* rwidth, double* lastamp, double* curamp, double* ampsum) {
  amcmcpath(tobs, yobs, K, niter, nsweep, nburn, N, T, priorsd, thetascale, shift, theta,
            vweightscale, vweight, vbumpstart, vbumpscale, B, cheight, lheight, rheight, aheight,
            cedge, ledge, redge, aedge, tmin, tmax, ymin, ymax, pnormtab, thetachain, shiftchain,
            vweightchain, vbumpchain, tunedscale, bestindex, warped, interp, lwidth, rwidth,
            lastamp, curamp, ampsum, kPathCached, nullptr);
}
