#include "model/state.h"

#include <gtest/gtest.h>

#include <vector>

namespace {

// N = 3, K = 2: P = 11, centres 0 1, left ends 2 3, right ends 4 5, a00 6,
// a01 7, a10 8, a11 9 (the newest component's), sigma 10.
TEST(ThetaLayout, ThreeCurvesTwoComponents) {
  const int N = 3, K = 2;
  EXPECT_EQ(centre_at(K, 0), 0);
  EXPECT_EQ(centre_at(K, 1), 1);
  EXPECT_EQ(left_at(K, 0), 2);
  EXPECT_EQ(left_at(K, 1), 3);
  EXPECT_EQ(right_at(K, 0), 4);
  EXPECT_EQ(right_at(K, 1), 5);
  EXPECT_EQ(amp_at(K, N, 0, 0), 6);
  EXPECT_EQ(amp_at(K, N, 0, 1), 7);
  EXPECT_EQ(amp_at(K, N, 1, 0), 8);
  EXPECT_EQ(amp_at(K, N, 1, 1), 9);
  EXPECT_EQ(sigma_at(K, N), 10);
  // N = 1, K = 2: no amplitudes, P = 7
  EXPECT_EQ(sigma_at(2, 1), 6);
}

// Offsets of the eight tables in priortab (29K(N+2) doubles), by hand for
// N = 3, K = 2: heights at 0, 14K = 28, 28K = 56, 42K = 84; edges from
// 14K(N+2) = 140 at 140, 170, 200, 230; the amplitude edges end at 290.
TEST(PriorTables, OffsetsInPriortab) {
  std::vector<double> priortab(29 * 2 * 5);
  double* p = priortab.data();
  const PriorTables t = prior_tables(p, 2, 3);
  EXPECT_EQ(t.cheight - p, 0);
  EXPECT_EQ(t.lheight - p, 28);
  EXPECT_EQ(t.rheight - p, 56);
  EXPECT_EQ(t.aheight - p, 84);
  EXPECT_EQ(t.cedge - p, 140);
  EXPECT_EQ(t.ledge - p, 170);
  EXPECT_EQ(t.redge - p, 200);
  EXPECT_EQ(t.aedge - p, 230);
  EXPECT_EQ(t.aedge + 15 * 2 * 2 - p, static_cast<long>(priortab.size()));
}

}  // namespace
