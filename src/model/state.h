#ifndef BEXOLT_MODEL_STATE_H
#define BEXOLT_MODEL_STATE_H

#include <cstddef>

// Layout of theta (P = (N+2)K+1 doubles): centres 0..K-1, left ends K..2K-1,
// right ends 2K..3K-1, amplitudes component-major from 3K (N-1 per
// component; the last curve's is minus their sum), sigma at P-1.
inline int centre_at(int /*K*/, int k) { return k; }
inline int left_at(int K, int k) { return K + k; }
inline int right_at(int K, int k) { return 2 * K + k; }
inline int amp_at(int K, int N, int k, int i) { return 3 * K + k * (N - 1) + i; }
inline int sigma_at(int K, int N) { return (N + 2) * K; }

// The eight prior tables inside priortab, in doubles from its start. Heights
// have 14 rows, edges 15, row-major by bin: row j, column q at j*ncol + q.
// Columns: K for centres, left ends and right ends, K(N-1) for amplitudes.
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
  const std::size_t h = 14 * k * static_cast<std::size_t>(N + 2);
  return {priortab,         priortab + 14 * k,      priortab + 28 * k,      priortab + 42 * k,
          priortab + h,     priortab + h + 15 * k,  priortab + h + 30 * k,  priortab + h + 45 * k};
}

constexpr int kBins = 14;
constexpr int kEdges = 15;

#endif  // BEXOLT_MODEL_STATE_H
