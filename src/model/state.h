#ifndef BEXOLT_MODEL_STATE_H
#define BEXOLT_MODEL_STATE_H

#include <cstddef>
#include <cstdint>

// Layout of theta (P = (N+2)K+1 doubles): centres 0..K-1, left ends K..2K-1,
// right ends 2K..3K-1, amplitudes component-major from 3K (N-1 per
// component; the last curve's is minus their sum), sigma at P-1.
inline int centre_at(int /*K*/, int k) { return k; }
inline int left_at(int K, int k) { return K + k; }
inline int right_at(int K, int k) { return 2 * K + k; }
inline int amp_at(int K, int N, int k, int i) { return 3 * K + k * (N - 1) + i; }
inline int sigma_at(int K, int N) { return (N + 2) * K; }

constexpr int kBins = 14;   // bins of a histogram prior
constexpr int kEdges = 15;  // edges of a histogram prior

// The eight prior tables inside priortab, in doubles from its start. Heights
// have kBins rows, edges kEdges, row-major by bin: row j, column q at
// j*ncol + q. Columns: K for centres, left ends and right ends, K(N-1) for
// amplitudes.
struct PriorTables {
  double* cheight;
  double* lheight;
  double* rheight;
  double* aheight;
  double* cedge;
  double* ledge;
  double* redge;
  double* aedge;
};

inline PriorTables prior_tables(double* priortab, int K, int N) {
  const std::size_t k = static_cast<std::size_t>(K);
  const std::size_t hk = kBins * k, ek = kEdges * k;
  const std::size_t h = hk * static_cast<std::size_t>(N + 2);
  return {priortab,     priortab + hk,     priortab + 2 * hk,     priortab + 3 * hk,
          priortab + h, priortab + h + ek, priortab + h + 2 * ek, priortab + h + 3 * ek};
}

// How the pair comparison treats differences in height between curves:
// kAmplitudeNone compares raw values; kAmplitudeOffset integrates a constant
// offset per ordered pair out of the pair's Gaussian likelihood under a flat
// prior (see offsetsa() in likely.h); kAmplitudeScale gives every curve an
// offset alpha_i and a log scale lambda_i, sampled with the warp, and
// compares (y_i - alpha_i) / exp(lambda_i) (see scaledvalues() in likely.h).
enum Amplitude { kAmplitudeNone = 0, kAmplitudeOffset = 1, kAmplitudeScale = 2 };

// Layout of the height terms of kAmplitudeScale (2N doubles): the offsets
// alpha_0..alpha_{N-1}, then the log scales lambda_0..lambda_{N-1}. Slots
// N-1 and 2N-1, the last curve's, are minus the sums of the others' and are
// written by every evaluation, like the last shift.
inline int offset_at(int /*N*/, int i) { return i; }
inline int logscale_at(int N, int i) { return N + i; }

// The points that were observed. With `point` null every point was;
// otherwise point[jT + i] is 1 where curve j was observed at point i and 0
// where its value is missing, and first[j] and last[j] are curve j's first
// and last observed points (first[j] < last[j]). A missing value is never
// read: in pair (r, m) a point V of curve r enters only if r was observed at
// V and curve m's interpolant at r's warped time rests on observed values
// (see maskedpair() in model/likely.h).
struct Observed {
  const unsigned char* point = nullptr;
  const int* first = nullptr;
  const int* last = nullptr;
};

// What every evaluation of the log posterior reads and none writes: the
// sizes, the observations (curve-major, N*T), the time range, the prior
// spread and tables, the normal table and the amplitude terms. ymin and
// ymax, the value range, bound the noise parameters in the sampler.
struct Model {
  int N, T, K, B;
  double* tobs;
  double* yobs;
  double tmin, tmax, ymin, ymax;
  double priorsd;
  double* pnormtab;
  PriorTables pt;
  int amplitude = kAmplitudeNone;
  // The bound of every free shift, and of the truncation of every shift's
  // prior, as a fraction of the time range: shifts lie within
  // +-shiftbound * (tmax - tmin). A quarter, as likely() has it.
  double shiftbound = 0.25;
  // Sum the prior's log densities instead of taking the log of their
  // product, which leaves the range of doubles with many curves over a
  // short time range. Off: the product, as likely() forms it.
  bool logprior = false;
  // Total the pair sums exactly (numeric/exactsum.h), so that the value
  // does not depend on the order of the terms. Off: added in pair order.
  bool exactsum = false;
  // Form the pair sums from one sweep over all warped times in time order
  // (model/sortedsum.h), O(NT log N) in place of O(N^2 T); equal to the
  // pair loop up to rounding, not to the bit. Amplitude none only: with the
  // offset of each ordered pair the pair loop stays. Needs Workspace::order.
  bool sortedsum = false;
  // Missing points, left out of the pair sums. The sorted sums assume every
  // point: with missing points the pair loop stays, as with the offsets.
  Observed observed;
};

// The scratch of one evaluation of the log posterior: warped times and
// interpolated values (N*T each), and the K-long widths, last-curve
// amplitudes and the amplitudes of the curve being warped.
struct Workspace {
  double* warped;
  double* interp;
  double* lwidth;
  double* rwidth;
  double* lastamp;
  double* curamp;
  std::uint32_t* order = nullptr;  // 2*N*T, read by Model::sortedsum only
  double* yscaled = nullptr;       // N*T, the compared values under kAmplitudeScale only
};

// The last curve's amplitude of each component: minus the sum of the stored
// ones, added from +0.0 in curve order (so -0.0 when N = 1).
inline void lastamps(const double* theta, int K, int N, double* lastamp) {
  for (int k = 0; k < K; ++k) {
    double sum = 0.0;
    for (int i = 0; i < N - 1; ++i) sum += theta[amp_at(K, N, k, i)];
    lastamp[k] = -sum;
  }
}

// The left and right widths of each component: centre minus left end, right
// end minus centre.
inline void widths(const double* theta, int K, double* lwidth, double* rwidth) {
  for (int k = 0; k < K; ++k) {
    lwidth[k] = theta[centre_at(K, k)] - theta[left_at(K, k)];
    rwidth[k] = theta[right_at(K, k)] - theta[centre_at(K, k)];
  }
}

// Copies n elements.
template <typename X>
inline void copyn(X* to, const X* from, std::size_t n) {
  for (std::size_t e = 0; e < n; ++e) to[e] = from[e];
}

#endif  // BEXOLT_MODEL_STATE_H
