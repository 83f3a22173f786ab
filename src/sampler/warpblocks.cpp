#include "numeric/fparith.h"  // first: no fused multiply-adds

#include "model/likely.h"
#include "sampler/evaluate.h"
#include "sampler/mhstep.h"
#include "sampler/sampler.h"

namespace {

// One single-element step on theta[idx] within [lo, hi], every value of
// the exclusion set drawn again. Returns whether it was accepted.
bool thetastep(Sampler* s, int idx, double lo, double hi, Change change, int curve) {
  Move mv = newmove();
  const double cur = s->theta[idx];
  drawelement(s, &mv, cur, s->thetascale[idx], lo, hi, kExcludeAll, &s->thetaprop[idx]);
  bool ok = false;
  if (!mv.failed) {
    const double lp = evaluate(s, s->thetaprop, s->vweight, s->vbump, change, curve);
    ok = decide(s, mv, lp, false, 0, 0);
    if (ok) s->lpost = lp;
    commit(s, ok);
  }
  if (ok) {
    s->theta[idx] = s->thetaprop[idx];
  } else {
    s->thetaprop[idx] = cur;
  }
  return ok;
}

// One step on the amplitude of curve i in component k, bounded so that the
// last curve's derived amplitude stays within [-1, 1] (ampsum holds the sum
// of the others during the step) and, for an older component (`edges`),
// inside the range of its histogram.
bool ampstep(Sampler* s, int k, int i, bool edges) {
  const int K = s->K, N = s->N;
  const int idx = amp_at(K, N, k, i);
  const double rest = s->ampsum[k] - s->theta[idx];
  s->ampsum[k] = rest;
  double lo = maxd(-1, -1 - rest), hi = mind(1, 1 - rest);
  if (edges) {
    const int q = k * (N - 1) + i;
    lo = maxd(lo, s->pt.aedge[q]);
    const int acol = K * (N - 1);
    hi = mind(hi, s->pt.aedge[(kEdges - 1) * acol + q]);
  }
  const bool ok = thetastep(s, idx, lo, hi, Change::kCurve, i);
  s->ampsum[k] = rest + s->theta[idx];
  return ok;
}

}  // namespace

void shiftblock(Sampler* s) {
  const double lo = -(s->model.shiftbound * s->trange), hi = s->model.shiftbound * s->trange;
  for (int i = 0; i < s->N - 1; ++i) {
    Move mv = newmove();
    const double cur = s->shift[i];
    const double scale = s->adaptshift ? s->shiftscales[i] : s->shiftscale;
    drawelement(s, &mv, cur, scale, lo, hi, kExcludeNone, &s->shiftprop[i]);
    const double lp = evaluate(s, s->thetaprop, s->vweight, s->vbump, Change::kCurve, i);
    const bool ok = decide(s, mv, lp, false, 0, 0);
    commit(s, ok);
    if (ok) {
      s->shift[i] = s->shiftprop[i];
      s->lpost = lp;
      if (s->adaptshift) s->accshift[i]++;
    } else {
      s->shiftprop[i] = cur;
    }
  }
}

// The newest component, element by element: centre, left end, right end,
// then the amplitudes of curves 0..N-2. Each bound is read from the state
// the previous step left; ampsum bounds the amplitudes so that the last
// curve's derived amplitude stays within [-1, 1].
void newestblock(Sampler* s) {
  const int K = s->K, N = s->N;
  const int c = centre_at(K, K - 1), l = left_at(K, K - 1), r = right_at(K, K - 1);
  if (thetastep(s, c, s->theta[l], s->theta[r], Change::kAll, -1)) s->acc[0]++;
  if (thetastep(s, l, s->tlow, s->theta[c], Change::kAll, -1)) s->acc[1]++;
  if (thetastep(s, r, s->theta[c], s->thigh, Change::kAll, -1)) s->acc[2]++;
  for (int i = 0; i < N - 1; ++i) {
    if (ampstep(s, K - 1, i, false)) s->acc[3 + i]++;
  }
}

// Each older component moves as a whole inside the range of its histogram
// prior: centre, left end, right end, then every amplitude, one evaluation.
// Every amplitude, stored or derived, stays within [-1, 1], where each warp
// is increasing; the cached evaluation relies on that.
void jointblock(Sampler* s) {
  const int K = s->K, N = s->N;
  const int acol = K * (N - 1);
  const PriorTables& pt = s->pt;
  for (int k = 0; k < K - 1; ++k) {
    const int c = centre_at(K, k), l = left_at(K, k), r = right_at(K, k);
    const double before = s->ampsum[k];
    Move mv = newmove();
    const double xc = drawelement(
        s, &mv, s->theta[c], s->thetascale[c], maxd(pt.cedge[k], s->theta[l]),
        mind(pt.cedge[(kEdges - 1) * K + k], s->theta[r]), kExcludeNone, &s->thetaprop[c]);
    drawelement(s, &mv, s->theta[l], s->thetascale[l], pt.ledge[k],
                mind(pt.ledge[(kEdges - 1) * K + k], xc), kExcludeNone, &s->thetaprop[l]);
    drawelement(s, &mv, s->theta[r], s->thetascale[r], maxd(pt.redge[k], xc),
                pt.redge[(kEdges - 1) * K + k], kExcludeNone, &s->thetaprop[r]);
    for (int i = 0; i < N - 1 && !mv.failed; ++i) {
      const int idx = amp_at(K, N, k, i);
      const int q = k * (N - 1) + i;
      const double rest = s->ampsum[k] - s->theta[idx];
      // Within its histogram's range, within [-1, 1] itself, and such that the
      // last curve's amplitude stays within [-1, 1]: a histogram wider than
      // [-1, 1] must not carry an amplitude to where the warp folds back.
      const double lo = maxd(maxd(-1, -1 - rest), pt.aedge[q]);
      const double hi = mind(mind(1, 1 - rest), pt.aedge[(kEdges - 1) * acol + q]);
      const double x = drawelement(s, &mv, s->theta[idx], s->thetascale[idx], lo, hi, kExcludeAll,
                                   &s->thetaprop[idx]);
      s->ampsum[k] = rest + x;
    }
    bool ok = false;
    if (!mv.failed) {
      const double lp = evaluate(s, s->thetaprop, s->vweight, s->vbump, Change::kAll, -1);
      ok = decide(s, mv, lp, false, 0, 0);
      if (ok) s->lpost = lp;
      commit(s, ok);
    }
    const int first = amp_at(K, N, k, 0);
    if (ok) {
      s->theta[c] = s->thetaprop[c];
      s->theta[l] = s->thetaprop[l];
      s->theta[r] = s->thetaprop[r];
      for (int i = 0; i < N - 1; ++i) s->theta[first + i] = s->thetaprop[first + i];
      s->accjoint++;
    } else {
      s->thetaprop[c] = s->theta[c];
      s->thetaprop[l] = s->theta[l];
      s->thetaprop[r] = s->theta[r];
      for (int i = 0; i < N - 1; ++i) s->thetaprop[first + i] = s->theta[first + i];
      s->ampsum[k] = before;
    }
  }
}

// The older components element by element, as the newest one moves: the
// centre, the left end, the right end, then the amplitudes, each inside its
// histogram's range and keeping the order and every amplitude (the derived
// one too) within [-1, 1]. Each element has its own count (accolder) and
// scale; the joint count collects every acceptance.
void olderblock(Sampler* s) {
  const int K = s->K, N = s->N;
  const PriorTables& pt = s->pt;
  for (int k = 0; k < K - 1; ++k) {
    std::uint32_t* acc = s->accolder + static_cast<std::size_t>(k) * (N + 2);
    const int c = centre_at(K, k), l = left_at(K, k), r = right_at(K, k);
    const int last = (kEdges - 1) * K + k;
    if (thetastep(s, c, maxd(pt.cedge[k], s->theta[l]), mind(pt.cedge[last], s->theta[r]),
                  Change::kAll, -1)) {
      acc[0]++;
      s->accjoint++;
    }
    if (thetastep(s, l, pt.ledge[k], mind(pt.ledge[last], s->theta[c]), Change::kAll, -1)) {
      acc[1]++;
      s->accjoint++;
    }
    if (thetastep(s, r, maxd(pt.redge[k], s->theta[c]), pt.redge[last], Change::kAll, -1)) {
      acc[2]++;
      s->accjoint++;
    }
    for (int i = 0; i < N - 1; ++i) {
      if (ampstep(s, k, i, true)) {
        acc[3 + i]++;
        s->accjoint++;
      }
    }
  }
}

double initialheightscale(const Sampler& s, int e) {
  return e < s.N ? offsetsd(s.model) / 100 : 0.01;
}

// The offset, then the log scale, of each free curve in turn: one step each,
// drawn within their bounds (kOffsetBound prior sds, kLogscaleBound), with
// its own adaptive scale. A step moves the compared values of its curve and,
// through the sums, of the last one.
void heightblock(Sampler* s) {
  const int N = s->N;
  const double ob = kOffsetBound * offsetsd(s->model);
  for (int i = 0; i < N - 1; ++i) {
    for (int q = 0; q < 2; ++q) {
      const int e = q == 0 ? offset_at(N, i) : logscale_at(N, i);
      const double bound = q == 0 ? ob : kLogscaleBound;
      Move mv = newmove();
      const double cur = s->height[e];
      drawelement(s, &mv, cur, s->heightscale[e], -bound, bound, kExcludeNone, &s->heightprop[e]);
      bool ok = false;
      if (!mv.failed) {
        const double lp = evaluate(s, s->thetaprop, s->vweight, s->vbump, Change::kHeight, i);
        ok = decide(s, mv, lp, false, 0, 0);
        if (ok) s->lpost = lp;
        commit(s, ok);
      }
      if (ok) {
        s->height[e] = s->heightprop[e];
        s->accheight[e]++;
      } else {
        s->heightprop[e] = cur;
      }
    }
  }
}
