#include "numeric/fparith.h"  // first: no fused multiply-adds

#include "bexolt.h"
#include "host/rapi.h"
#include "model/likely.h"
#include "sampler/compjoint.h"
#include "sampler/curvehop.h"
#include "sampler/compmove.h"
#include "sampler/curvestep.h"
#include "sampler/evaluate.h"
#include "sampler/fastpath.h"
#include "sampler/sortedpath.h"
#include "sampler/mvmove.h"
#include "sampler/pool.h"
#include "sampler/sampler.h"

#include <cmath>
#include <cstddef>
#include <cstdint>

void sweep(Sampler* s) {
  if (s->N >= 2) shiftblock(s);
  newestblock(s);
  if (s->K >= 2) {
    if (s->freeolder) {
      olderblock(s);
    } else {
      jointblock(s);
    }
  }
  sigmablock(s);
  if (s->B >= 1) {
    bumpblock(s);
    weightblock(s);
  }
  // Last, so that the other settings keep their chains.
  if (s->heights) heightblock(s);
}

void setupsampler(Sampler* s, const Model& model, const Start& start, const Workspace& ws,
                  double* ampsum, int nsweep, const Options& opt) {
  const int N = model.N, K = model.K, B = model.B;
  s->N = N;
  s->T = model.T;
  s->K = K;
  s->B = B;
  s->P = static_cast<std::uint32_t>(N + 2) * static_cast<std::uint32_t>(K) + 1;
  s->nsweep = nsweep > 0 ? static_cast<std::uint32_t>(nsweep) : 0;
  s->priorsd = model.priorsd;
  s->tmin = model.tmin;
  s->tmax = model.tmax;
  s->ymin = model.ymin;
  s->ymax = model.ymax;
  s->trange = model.tmax - model.tmin;
  s->yrange = model.ymax - model.ymin;
  s->shiftscale = s->trange / 100;
  s->tlow = model.tmin - 0.1 * s->trange;
  s->thigh = model.tmax + 0.1 * s->trange;
  s->bumpgap = s->trange / 100;
  s->tobs = model.tobs;
  s->yobs = model.yobs;
  s->pnormtab = model.pnormtab;
  s->pt = model.pt;
  s->model = model;
  s->ws = ws;
  s->lwidth = ws.lwidth;
  s->rwidth = ws.rwidth;
  s->lastamp = ws.lastamp;
  s->ampsum = ampsum;
  s->weight = opt.weight;
  s->pool = opt.pool;
  s->adaptshift = opt.adaptshift;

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
  s->shiftscales = scratch<double>(nc);
  s->accshift = scratch<std::uint32_t>(nc);
  for (int i = 0; i < N - 1; ++i) {
    s->shiftscales[i] = opt.shiftscales ? opt.shiftscales[i] : s->shiftscale;
  }
  s->accvbump = scratch<std::uint32_t>(nb);
  s->accvweight = scratch<std::uint32_t>(nb);
  s->accjoint = 0;
  s->lpost = 0.0;
  s->mv = nullptr;
  s->cm = nullptr;
  s->cs = nullptr;
  s->cj = nullptr;
  s->hop = nullptr;
  s->exactq = opt.exactq;
  s->freeolder = opt.freeolder;
  s->accolder = scratch<std::uint32_t>(static_cast<std::size_t>(K > 1 ? K - 1 : 0) * (nc + 2));
  // Taken here, once per run, so that no proposal allocates.
  const int threads = opt.pool ? opt.pool->size() : 1;
  // The sorted sums have a cached path of their own; with the offsets of
  // each pair or with missing points the model keeps the pair loop, and so
  // the cached path too. With the heights of each curve sampled, the cached
  // path keeps each state's compared values.
  s->heights = model.amplitude == kAmplitudeScale;
  const bool masked = model.observed.point != nullptr;
  const bool sorted = model.sortedsum && model.amplitude != kAmplitudeOffset && !masked;
  const bool cached = opt.path == kPathCached;
  s->sorted = cached && sorted ? newsortedpath(N, model.T, K, B, model.yobs, opt.pool, s->heights)
                               : nullptr;
  s->fast = cached && !sorted ? newfastpath(N, model.T, K, threads, s->heights, masked) : nullptr;
  s->height = scratch<double>(2 * nc);
  s->heightprop = scratch<double>(2 * nc);
  s->heightscale = scratch<double>(2 * nc);
  s->accheight = scratch<std::uint32_t>(2 * nc);
  if (s->heights) {
    if (!s->ws.yscaled) s->ws.yscaled = scratch<double>(nc * static_cast<std::size_t>(model.T));
    for (int i = 0; i < N - 1; ++i) {
      for (const int e : {offset_at(N, i), logscale_at(N, i)}) {
        s->height[e] = start.height ? start.height[e] : 0.0;
        s->heightprop[e] = s->height[e];
        s->heightscale[e] = start.heightscale ? start.heightscale[e] : initialheightscale(*s, e);
      }
    }
  }

  copyn(s->theta, start.theta, P);
  copyn(s->thetaprop, start.theta, P);
  copyn(s->thetascale, start.thetascale, P);
  copyn(s->vweight, start.vweight, nb);
  copyn(s->vweightprop, start.vweight, nb);
  copyn(s->vweightscale, start.vweightscale, nb);
  copyn(s->vbump, start.vbump, 3 * nb);
  copyn(s->vbumpprop, start.vbump, 3 * nb);
  copyn(s->vbumpscale, start.vbumpscale, 3 * nb);
  for (int i = 0; i < N - 1; ++i) {
    for (int k = 0; k < K; ++k) ampsum[k] += s->theta[amp_at(K, N, k, i)];
    s->shift[i] = start.shift[i];
    s->shiftprop[i] = start.shift[i];
  }
}

namespace {

// Stores the state as row `rows` of every chain.
void store(Sampler& s, const Chains& out, std::size_t rows) {
  const std::size_t P = s.P, nb = static_cast<std::size_t>(s.B);
  const std::size_t nc = static_cast<std::size_t>(s.N);
  copyn(out.theta + rows * P, s.theta, P);
  copyn(out.vweight + rows * nb, s.vweight, nb);
  copyn(out.shift + rows * (nc - 1), s.shift, nc - 1);
  copyn(out.vbump + rows * 3 * nb, s.vbump, 3 * nb);
  if (s.heights && out.height) {
    lastheights(s.height, s.N);
    copyn(out.height + rows * 2 * nc, s.height, 2 * nc);
  }
}

// The acceptance counts at the start of the stored iterations.
struct Counts {
  std::uint32_t* acc = nullptr;
  std::uint32_t* accshift = nullptr;
  std::uint32_t* accheight = nullptr;
  std::uint32_t accjoint = 0;
};

void snapshot(const Sampler& s, Counts* c) {
  const std::size_t nc = static_cast<std::size_t>(s.N);
  c->acc = scratch<std::uint32_t>(nc + 3);
  c->accshift = scratch<std::uint32_t>(nc);
  copyn(c->acc, s.acc, nc + 3);
  copyn(c->accshift, s.accshift, nc);
  c->accheight = scratch<std::uint32_t>(2 * nc);
  copyn(c->accheight, s.accheight, 2 * nc);
  c->accjoint = s.accjoint;
  if (s.mv) {
    s.mv->tried = 0;
    s.mv->took = 0;
    s.mv->passed = 0;
  }
  if (s.cs) {
    s.cs->tried = 0;
    s.cs->took = 0;
  }
  if (s.cj) {
    s.cj->tried = 0;
    s.cj->took = 0;
  }
  if (s.hop) {
    s.hop->tried = 0;
    s.hop->took = 0;
  }
}

// Writes what the run leaves beyond its chains: the shifts' scales, the
// walk's covariance and log scale, and the acceptance rates of the stored
// iterations, per proposal: [0..N+2] as acc (the newest component's
// centre, ends and amplitudes, sigma), [N+3] the older components' moves
// (joint, or per element when they move freely), [N+4..2N+2] the shifts
// (counted only when they adapt), [2N+3] the walk, [2N+4] the moves of
// whole components, [2N+5] the joint curve steps, [2N+6] the single-site
// steps of the offsets and log scales, [2N+7] the joint component steps,
// [2N+8] the share of the walk's proposals its screen passed, [2N+9] the
// hops of curves; also those
// moves' log scales. `idle` says the
// single-site warp and sigma blocks stopped.
void finish(const Sampler& s, const Chains& out, const Counts& before, std::size_t rows,
            bool idle) {
  const int N = s.N, K = s.K;
  if (out.shiftscales) copyn(out.shiftscales, s.shiftscales, static_cast<std::size_t>(N - 1));
  if (s.heights && out.heightscales) {
    copyn(out.heightscales, s.heightscale, 2 * static_cast<std::size_t>(N));
  }
  if (s.mv && out.mvcov) {
    const std::size_t d = static_cast<std::size_t>(s.mv->d);
    copyn(out.mvcov, s.mv->cov, d * d);
  }
  if (s.mv && out.mvscale) *out.mvscale = s.mv->logscale;
  if (s.cm && out.compscales)
    copyn(out.compscales, s.cm->logscale, static_cast<std::size_t>(s.cm->nkind * K));
  if (s.cs && out.curvestate) curvecarry(&s, out.curvestate);
  if (s.cj && out.jointstate) compjointcarry(&s, out.jointstate);
  if (!out.accrate) return;
  const double nan = std::nan("");
  const double per = static_cast<double>(rows) * s.nsweep;
  const bool counted = rows > 0 && before.acc && !idle;
  for (int j = 0; j < N + 3; ++j) {
    out.accrate[j] = counted ? static_cast<std::uint32_t>(s.acc[j] - before.acc[j]) / per : nan;
  }
  // Moving freely, each older component makes N+2 proposals a sweep.
  const double older = s.freeolder ? (K - 1.0) * (N + 2) : K - 1.0;
  out.accrate[N + 3] =
      counted && K >= 2 ? static_cast<std::uint32_t>(s.accjoint - before.accjoint) / (per * older)
                        : nan;
  for (int i = 0; i < N - 1; ++i) {
    out.accrate[N + 4 + i] =
        counted && s.adaptshift
            ? static_cast<std::uint32_t>(s.accshift[i] - before.accshift[i]) / per
            : nan;
  }
  out.accrate[2 * N + 3] = s.mv && s.mv->tried > 0
                               ? static_cast<double>(s.mv->took) / static_cast<double>(s.mv->tried)
                               : nan;
  out.accrate[2 * N + 4] = s.cm && s.cm->tried > 0
                               ? static_cast<double>(s.cm->took) / static_cast<double>(s.cm->tried)
                               : nan;
  out.accrate[2 * N + 5] = s.cs && s.cs->tried > 0
                               ? static_cast<double>(s.cs->took) / static_cast<double>(s.cs->tried)
                               : nan;
  // The single-site steps of the free curves' offsets and log scales, which
  // stop with the other single-site blocks when the walk moves alone.
  double heights = nan;
  if (counted && s.heights && N > 1) {
    std::uint64_t took = 0;
    for (int i = 0; i < N - 1; ++i) {
      for (const int e : {offset_at(N, i), logscale_at(N, i)}) {
        took += static_cast<std::uint32_t>(s.accheight[e] - before.accheight[e]);
      }
    }
    heights = static_cast<double>(took) / (per * 2 * (N - 1));
  }
  out.accrate[2 * N + 6] = heights;
  out.accrate[2 * N + 7] = s.cj && s.cj->tried > 0
                               ? static_cast<double>(s.cj->took) / static_cast<double>(s.cj->tried)
                               : nan;
  out.accrate[2 * N + 8] =
      s.mv && s.mv->screen && s.mv->tried > 0
          ? static_cast<double>(s.mv->passed) / static_cast<double>(s.mv->tried)
          : nan;
  out.accrate[2 * N + 9] = s.hop && s.hop->tried > 0 ? static_cast<double>(s.hop->took) /
                                                           static_cast<double>(s.hop->tried)
                                                     : nan;
}

}  // namespace

// The noise blocks that the walk does not cover: the bumps and their weights.
void noisesweep(Sampler* s) {
  if (s->B >= 1) {
    bumpblock(s);
    weightblock(s);
  }
}

void amcmcpath(const Model& model, const Schedule& plan, const Start& start, const Workspace& ws,
               double* ampsum, const Chains& out, const Options& opt) {
  Sampler s;
  setupsampler(&s, model, start, ws, ampsum, plan.nsweep, opt);

  s.lpost = evaluate(&s, s.theta, s.vweight, s.vbump, Change::kAll, -1);
  commit(&s, true);
  if (out.lposts) out.lposts[0] = s.lpost;
  double lpostbest = s.lpost;
  *out.bestindex = 1;
  if (plan.niter <= 0) return;

  const std::uint32_t last = static_cast<std::uint32_t>(plan.niter);
  const std::uint32_t burn = plan.nburn > 0 ? static_cast<std::uint32_t>(plan.nburn) : 0;
  const Progress* progress = opt.progress;
  const std::uint32_t every =
      progress && progress->every > 0 ? static_cast<std::uint32_t>(progress->every) : 0;
  std::size_t rows = 0;
  // With the walk alone after a warm-up, the single-site warp and sigma
  // blocks run only up to the last adaptation in the first half of burn-in,
  // so that their scales see whole windows.
  Mvmove mv;
  if (opt.mvsteps > 0) setupmv(&s, &mv, opt.mvstart, opt.mvsteps, opt.mvonly, opt.mvscreen);
  Compmove cm;
  if (opt.compmoves > 0) {
    setupcomp(&s, &cm, opt.compstart, compkinds(opt.compmoves), opt.compmoves >= 3);
  }
  // The joint curve steps follow the single-site blocks of each sweep, so
  // that the block order of the sweep itself is unchanged; they stop with
  // those blocks when the walk moves the warp alone.
  Curvestep cs;
  if (opt.curvestep && s.N >= 2) setupcurve(&s, &cs, opt.curvestart);
  Compjoint cj;
  if (opt.compjoint) setupcompjoint(&s, &cj, opt.jointstart);
  Curvehop hop;
  if (opt.nhops > 0 && opt.hops && s.N >= 2) setuphop(&s, &hop, opt.hops, opt.nhops);
  const std::uint32_t warm = s.mv && s.mv->only ? burn / 2 / 30 * 30 : last;
  const std::uint32_t observefrom = burn / 4;
  const std::uint32_t restart = burn >= 200 ? burn / 2 : 0;
  Counts before;
  for (std::uint32_t iter = 1; iter <= last; ++iter) {
    R_CheckUserInterrupt();
    const bool sitewise = iter <= warm;
    if (iter == burn + 1) snapshot(s, &before);
    for (std::uint32_t sw = 1; sw <= s.nsweep; ++sw) {
      if (sitewise) {
        sweep(&s);
      } else {
        noisesweep(&s);
      }
      if (s.cs && sitewise) curveblock(&s, iter < burn);
      // The hops start with the stored draws: proposed during burn-in, their
      // long moves entered the covariances that the walk and the curve
      // steps learn there, and on curves whose posterior is broad along a
      // hop the chains then mixed worse.
      if (s.hop && iter >= burn) hopsweep(&s, false);
      if (s.cm) compsweep(&s, iter < burn);
      if (s.cj) compjointsweep(&s, iter < burn);
      if (s.mv) {
        for (int m = 0; m < s.mv->steps; ++m) mvstep(&s, iter < burn);
      }
    }
    if (out.lposts) out.lposts[iter] = s.lpost;
    if (iter < burn) {
      if (iter % 30 == 0) adapt(&s, sitewise);
      if (s.mv) {
        // The covariance that freezes comes from the second half of burn-in
        // alone, after the chain has left its start; the first half's
        // estimate serves until then.
        if (iter == restart) mvreset(&s);
        if (iter >= observefrom) mvobserve(&s);
        if ((iter % 50 == 0 && s.mv->observed >= 50) || iter == burn - 1) mvrefresh(&s);
      }
      // Each curve's covariance is learned on the walk's schedule.
      if (s.cs) {
        if (iter == restart) curvereset(&s);
        if (iter >= observefrom) curveobserve(&s);
        if ((iter % 50 == 0 && s.cs->cov.observed >= 50) || iter == burn - 1) curverefresh(&s);
      }
      // And each component's, on the same schedule.
      if (s.cj) {
        if (iter == restart) compjointreset(&s);
        if (iter >= observefrom) compjointobserve(&s);
        if ((iter % 50 == 0 && s.cj->cov.observed >= 50) || iter == burn - 1) {
          compjointrefresh(&s);
        }
      }
    } else if (iter > burn) {
      if (rows == 0) copyn(out.tunedscale, s.thetascale, static_cast<std::size_t>(s.P));
      store(s, out, rows);
      if (s.lpost > lpostbest) {
        lpostbest = s.lpost;
        *out.bestindex = static_cast<int>(iter - burn);
      }
      ++rows;
    }
    if (!progress) {
      if (iter % 200 == 0) Rprintf("progress: %d chains.\n", static_cast<int>(iter));
    } else if (every > 0 && (iter % every == 0 || iter == last)) {
      progress->report(progress->data, static_cast<int>(iter));
    }
  }
  finish(s, out, before, rows, last > warm);
}

// Plain C entry point that runs the sampler with default options. The arrays stay the caller's,
// and results are written into them.
extern "C" void amcmc(double* tobs, double* yobs, int K, int niter, int nsweep, int nburn, int N,
                      int T, double priorsd, double* thetascale, double* shift, double* theta,
                      double* vweightscale, double* vweight, double* vbumpstart, double* vbumpscale,
                      int B, double* cheight, double* lheight, double* rheight, double* aheight,
                      double* cedge, double* ledge, double* redge, double* aedge, double tmin,
                      double tmax, double ymin, double ymax, double* pnormtab, double* thetachain,
                      double* shiftchain, double* vweightchain, double* vbumpchain,
                      double* tunedscale, int* bestindex, double* warped, double* interp,
                      double* lwidth, double* rwidth, double* lastamp, double* curamp,
                      double* ampsum) {
  const Model model = {N,
                       T,
                       K,
                       B,
                       tobs,
                       yobs,
                       tmin,
                       tmax,
                       ymin,
                       ymax,
                       priorsd,
                       pnormtab,
                       {cheight, lheight, rheight, aheight, cedge, ledge, redge, aedge}};
  // The braces fill the members by position, and all seven are pointers to double, so a swapped
  // pair would compile without complaint.
  const Start start = {theta, thetascale, shift, vweight, vweightscale, vbumpstart, vbumpscale};
  const Workspace ws = {warped, interp, lwidth, rwidth, lastamp, curamp};
  const Chains out = {thetachain, shiftchain, vweightchain, vbumpchain,
                      tunedscale, bestindex,  nullptr};
  amcmcpath(model, {niter, nsweep, nburn}, start, ws, ampsum, out, Options());
}
