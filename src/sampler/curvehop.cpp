#include "numeric/fparith.h"  // first: no fused multiply-adds

#include "sampler/curvehop.h"

#include "model/state.h"
#include "sampler/mhstep.h"
#include "sampler/sampler.h"

#include <cstddef>

void setuphop(Sampler* s, Curvehop* h, const double* table, int n) {
  h->n = n;
  h->width = s->K + 2;
  h->table = table;
  h->tried = 0;
  h->took = 0;
  s->hop = h;
}

namespace {

// One hop along row r of the table: its sign from one uniform and its
// length from a second; judged as one change of every curve.
void hop(Sampler* s, int r, bool adapting) {
  Curvehop* h = s->hop;
  const int K = s->K, N = s->N;
  const double sign = fineuniform() < 0.5 ? 1.0 : -1.0;
  const double length = 1.0 - kHopSpread + 2.0 * kHopSpread * fineuniform();
  const double* row = h->table + static_cast<std::size_t>(r) * h->width;
  const int j = static_cast<int>(row[0]);
  const double own = sign * length;
  const double other = -own / (N - 1);
  for (int i = 0; i < N - 1; ++i) {
    const double f = i == j ? own : other;
    s->shiftprop[i] = s->shift[i] + f * row[1];
    for (int k = 0; k < K; ++k) {
      const int e = amp_at(K, N, k, i);
      s->thetaprop[e] = s->theta[e] + f * row[2 + k];
    }
  }
  bool ok = false;
  judge(s, 0.0, &ok);
  settleall(s, ok);
  if (!adapting) {
    h->tried++;
    if (ok) h->took++;
  }
}

}  // namespace

void hopsweep(Sampler* s, bool adapting) {
  for (int r = 0; r < s->hop->n; ++r) hop(s, r, adapting);
}
