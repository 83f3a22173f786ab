#include "numeric/fparith.h"  // first: no fused multiply-adds

#include "sampler/evaluate.h"
#include "sampler/mhstep.h"
#include "sampler/sampler.h"

namespace {

// One step on a positive parameter (sigma or a bump weight) within
// (0, yrange), with its inverse-gamma prior ratio as the extra term.
bool positivestep(Sampler* s, double* cur, double* prop, double sd, double* theta,
                  double* vweight) {
  Move mv = newmove();
  const double c = *cur;
  drawelement(s, &mv, c, sd, 0, s->yrange, kExcludeLower | kExcludeUpper, prop);
  bool ok = false;
  if (!mv.failed) {
    const double lp = evaluate(s, theta, vweight, s->vbump, Change::kNoise, -1);
    ok = decide(s, mv, lp, true, c, *prop);
    if (ok) s->lpost = lp;
    commit(s, ok);
  }
  if (ok) {
    *cur = *prop;
  } else {
    *prop = c;
  }
  return ok;
}

}  // namespace

void sigmablock(Sampler* s) {
  const std::uint32_t p = s->P - 1;
  if (positivestep(s, &s->theta[p], &s->thetaprop[p], s->thetascale[p], s->thetaprop, s->vweight)) {
    s->acc[s->N + 2]++;
  }
}

// Each bump moves as a whole: left end, centre, right end, each bounded by
// its neighbours' current points (or the point just proposed) at least
// bumpgap away, so the points keep their order and spacing.
void bumpblock(Sampler* s) {
  const int B = s->B;
  const double gap = s->bumpgap;
  double* v = s->vbump;
  double* vp = s->vbumpprop;
  const double* sc = s->vbumpscale;
  for (int b = 0; b < B; ++b) {
    const int o = 3 * b;
    Move mv = newmove();
    const double lo0 = b == 0 ? s->tmin - gap : v[o - 1] + gap;
    drawelement(s, &mv, v[o], sc[o], lo0, v[o + 1] - gap, kExcludeLower | kExcludeUpper, &vp[o]);
    if (!mv.failed) {
      drawelement(s, &mv, v[o + 1], sc[o + 1], vp[o] + gap, v[o + 2] - gap,
                  kExcludeLower | kExcludeUpper, &vp[o + 1]);
    }
    if (!mv.failed) {
      const double hi2 = b < B - 1 ? v[o + 3] - gap : s->thigh + gap;
      drawelement(s, &mv, v[o + 2], sc[o + 2], vp[o + 1] + gap, hi2, kExcludeLower | kExcludeUpper,
                  &vp[o + 2]);
    }
    bool ok = false;
    if (!mv.failed) {
      const double lp = evaluate(s, s->theta, s->vweight, vp, Change::kNoise, -1);
      ok = decide(s, mv, lp, false, 0, 0);
      if (ok) s->lpost = lp;
      commit(s, ok);
    }
    for (int e = o; e < o + 3; ++e) {
      if (ok) {
        v[e] = vp[e];
      } else {
        vp[e] = v[e];
      }
    }
    if (ok) s->accvbump[b]++;
  }
}

void weightblock(Sampler* s) {
  for (int b = 0; b < s->B; ++b) {
    if (positivestep(s, &s->vweight[b], &s->vweightprop[b], s->vweightscale[b], s->theta,
                     s->vweightprop)) {
      s->accvweight[b]++;
    }
  }
}
