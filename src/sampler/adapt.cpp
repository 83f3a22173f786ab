#include "numeric/fparith.h"  // first: no fused multiply-adds

#include "model/likely.h"
#include "sampler/sampler.h"

#include <cstdint>

namespace {

// Widens a scale accepted in more than half of its W = 30*nsweep proposals,
// narrows one accepted in 40% or fewer (a <= 12*nsweep), clamps the new value
// to its bound, and clears the count.
void tune(double* scale, std::uint32_t* count, std::uint64_t nsweep, double upper, double lower) {
  const std::uint64_t a = *count;
  if (a > 15 * nsweep) {
    const double w = *scale + 0.25 * *scale;
    *scale = w > upper ? upper : w;
  } else if (a <= 12 * nsweep) {
    const double w = *scale - 0.25 * *scale;
    *scale = w < lower ? lower : w;
  }
  *count = 0;
}

// The same rule for a group of scales sharing one count.
void tunegroup(double* scale, int n, std::uint32_t count, std::uint64_t nsweep, double upper,
               double lower) {
  for (int e = 0; e < n; ++e) {
    std::uint32_t c = count;
    tune(&scale[e], &c, nsweep, upper, lower);
  }
}

// Each bump's three scales by its one count, then its weight's scale.
void tunebumps(Sampler* s, std::uint64_t ns, double thighest, double tlowest, double yhighest,
               double ylowest) {
  for (int b = 0; b < s->B; ++b) {
    tunegroup(&s->vbumpscale[3 * b], 3, s->accvbump[b], ns, thighest, tlowest);
    s->accvbump[b] = 0;
    tune(&s->vweightscale[b], &s->accvweight[b], ns, yhighest, ylowest);
  }
}

}  // namespace

void adapt(Sampler* s, bool sitewise) {
  const int K = s->K, N = s->N;
  const std::uint64_t ns = s->nsweep;
  const double tlowest = s->trange / (4.0 * s->T);
  const double thighest = 0.5 * s->trange;
  const double ylowest = s->yrange / 1000;
  const double yhighest = s->yrange / 10;
  double* sc = s->thetascale;

  if (!sitewise) {
    tunebumps(s, ns, thighest, tlowest, yhighest, ylowest);
    return;
  }

  tune(&sc[centre_at(K, K - 1)], &s->acc[0], ns, thighest, tlowest);
  tune(&sc[left_at(K, K - 1)], &s->acc[1], ns, thighest, tlowest);
  tune(&sc[right_at(K, K - 1)], &s->acc[2], ns, thighest, tlowest);
  for (int i = 0; i < N - 1; ++i)
    tune(&sc[amp_at(K, N, K - 1, i)], &s->acc[3 + i], ns, 1.0, 0.0001);
  tunebumps(s, ns, thighest, tlowest, yhighest, ylowest);
  tune(&sc[sigma_at(K, N)], &s->acc[N + 2], ns, yhighest, ylowest);
  // Shifts adapt only when asked, between a hundred-thousandth and a tenth
  // of the time range.
  if (s->adaptshift) {
    for (int i = 0; i < N - 1; ++i) {
      tune(&s->shiftscales[i], &s->accshift[i], ns, 0.1 * s->trange, 1e-5 * s->trange);
    }
  }

  // The height terms adapt always, the offsets between a hundred-thousandth
  // and half of their prior sd, the log scales between 1e-5 and 0.5.
  if (s->heights) {
    const double osd = offsetsd(s->model);
    for (int i = 0; i < N - 1; ++i) {
      tune(&s->heightscale[offset_at(N, i)], &s->accheight[offset_at(N, i)], ns, 0.5 * osd,
           1e-5 * osd);
      tune(&s->heightscale[logscale_at(N, i)], &s->accheight[logscale_at(N, i)], ns, 0.5, 1e-5);
    }
  }

  // Moving freely, the older components adapt element by element like the
  // newest.
  if (K >= 2 && s->freeolder) {
    for (int k = 0; k < K - 1; ++k) {
      std::uint32_t* acc = s->accolder + static_cast<std::size_t>(k) * (N + 2);
      tune(&sc[centre_at(K, k)], &acc[0], ns, thighest, tlowest);
      tune(&sc[left_at(K, k)], &acc[1], ns, thighest, tlowest);
      tune(&sc[right_at(K, k)], &acc[2], ns, thighest, tlowest);
      for (int i = 0; i < N - 1; ++i) tune(&sc[amp_at(K, N, k, i)], &acc[3 + i], ns, 1.0, 0.0001);
    }
    s->accjoint = 0;
    return;
  }

  // The older components share one count and are only ever narrowed.
  if (K >= 2) {
    if (s->accjoint <= 12 * ns * static_cast<std::uint64_t>(K - 1)) {
      for (int k = 0; k < K - 1; ++k) {
        const int ends[3] = {centre_at(K, k), left_at(K, k), right_at(K, k)};
        for (const int idx : ends) {
          const double w = sc[idx] - 0.25 * sc[idx];
          sc[idx] = w < tlowest ? tlowest : w;
        }
        for (int i = 0; i < N - 1; ++i) {
          const int idx = amp_at(K, N, k, i);
          const double w = sc[idx] - 0.25 * sc[idx];
          sc[idx] = w < 0.0001 ? 0.0001 : w;
        }
      }
    }
    s->accjoint = 0;
  }
}
