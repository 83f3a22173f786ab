/*
 * Draws proposal elements from truncated normals while summing the log densities of both
 * directions, then turns those sums into the accept or reject decision.
 */
#include "numeric/fparith.h"  // first: no fused multiply-adds

#include "sampler/mhstep.h"
#include "numeric/tnormal.h"
#include "numeric/uniform.h"

#include <cmath>

double drawelement(Sampler* s, Move* mv, double cur, double sd, double lo, double hi,
                   unsigned exclude, double* slot) {
  int hits = 0;
  for (;;) {
    const double x = rtnormal(cur, sd, lo, hi, s->pnormtab);
    *slot = x;
    const bool excluded = ((exclude & kExcludeCurrent) && x == cur) ||
                          ((exclude & kExcludeLower) && x == lo) ||
                          ((exclude & kExcludeUpper) && x == hi);
    if (!excluded) {
      if (s->exactq) {
        mv->rev = mv->rev + logqtnormal(cur, x, sd, lo, hi, s->pnormtab);
        mv->fwd = mv->fwd + logqtnormal(x, cur, sd, lo, hi, s->pnormtab);
      } else {
        mv->rev = mv->rev + std::log(denstnormal(cur, x, sd, lo, hi, s->pnormtab));
        mv->fwd = mv->fwd + std::log(denstnormal(x, cur, sd, lo, hi, s->pnormtab));
      }
      return x;
    }
    // The excluded x is already in *slot, so giving up must put cur back; this element then adds
    // nothing to rev or fwd.
    if (++hits == kMaxExcludedDraws) {
      mv->failed = true;
      *slot = cur;
      return cur;
    }
  }
}

bool decide(Sampler* s, const Move& mv, double lp, bool positive, double cur, double next) {
  if (lp == 0.0) return false;
  double R = (lp - s->lpost) + mv.rev - mv.fwd;
  // Going from cur = 1 to next = 2 adds 1.01 log(0.5) + 0.005, about -0.695.
  if (positive) R = R + std::log(std::pow(cur / next, 1.01)) - 0.01 * (1 / next - 1 / cur);
  const double u = unifint() / 32767.0;
  // A NaN R compares false and so rejects; u = 0 gives minus infinity, which every finite R
  // exceeds.
  return R > std::log(u);
}
