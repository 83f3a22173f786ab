#include "numeric/fparith.h"  // first: no fused multiply-adds

#include "sampler/evaluate.h"
#include "model/likely.h"
#include "sampler/fastpath.h"
#include "sampler/sortedpath.h"

double evaluate(Sampler* s, double* theta, double* vweight, double* vbump, Change change,
                int curve) {
  if (s->fast) return fastevaluate(s, theta, vweight, vbump, change, curve);
  if (s->sorted) return sortedevaluate(s, theta, vweight, vbump, change, curve);
  return logposteriorh(s->model, theta, vweight, vbump, s->shiftprop, s->heightprop, s->ws,
                       s->weight);
}

void commit(Sampler* s, bool accepted) {
  if (s->fast) fastcommit(s, accepted);
  if (s->sorted) sortedcommit(s, accepted);
}
