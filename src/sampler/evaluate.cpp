/*
 * Uses the cached fast path if the sampler has one, else the sorted path, else computes the
 * posterior in full, which leaves commit() nothing to do.
 */
#include "numeric/fparith.h"  // first: no fused multiply-adds

#include "sampler/evaluate.h"
#include "model/likely.h"
#include "sampler/fastpath.h"
#include "sampler/sortedpath.h"

#include <cstddef>

double evaluate(Sampler* s, double* theta, double* vweight, double* vbump, Change change,
                int curve) {
  if (s->fast) return fastevaluate(s, theta, vweight, vbump, change, curve);
  if (s->sorted) return sortedevaluate(s, theta, vweight, vbump, change, curve);
  const double lp =
      logposteriorh(s->model, theta, vweight, vbump, s->shiftprop, s->heightprop, s->ws, s->weight);
  const std::size_t T = static_cast<std::size_t>(s->T);
  // A zero lp skips the order check; any other becomes 0.0 when inorder() rejects the warped
  // times, matching evalwarp()'s result.
  return lp != 0.0 && !inorder(s->ws.warped, T, s->N, s->T) ? 0.0 : lp;
}

void commit(Sampler* s, bool accepted) {
  if (s->fast) fastcommit(s, accepted);
  if (s->sorted) sortedcommit(s, accepted);
}
