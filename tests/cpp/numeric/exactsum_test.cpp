// The exact sum: its value does not depend on the order of the terms, a term
// taken off leaves the sum as it was without it, and the result is the exact
// sum rounded to nearest, ties to even, over the whole range of doubles.
#include "numeric/exactsum.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <cmath>
#include <cstdint>
#include <random>
#include <vector>

namespace {

double sumof(const std::vector<double>& x) {
  Exactsum s;
  exactclear(&s);
  for (double v : x) exactadd(&s, v);
  return exactvalue(&s);
}

TEST(Exactsum, RoundsTheExactSumToNearestEven) {
  const double tiny = std::ldexp(1.0, -1074);
  struct Case {
    const char* name;
    std::vector<double> terms;
    double want;
  } const cases[] = {
      {"cancellation", {1e100, 1.0, -1e100}, 1.0},
      {"tie to even", {1.0, std::ldexp(1.0, -53)}, 1.0},
      {"just above the tie", {1.0, std::ldexp(1.0, -53), tiny}, 1.0 + std::ldexp(1.0, -52)},
      {"tie to even, odd below",
       {1.0 + std::ldexp(1.0, -52), std::ldexp(1.0, -53)},
       1.0 + std::ldexp(1.0, -51)},
      {"subnormals", {tiny, tiny, tiny}, 3 * tiny},
      {"negative", {-3.25, 1.0}, -2.25},
      {"overflow", {1.7e308, 1.7e308}, INFINITY},
      {"back from overflow", {1.7e308, 1.7e308, -1.7e308}, 1.7e308},
      {"empty", {}, 0.0},
      {"infinities", {1.0, INFINITY}, INFINITY},
      {"negative infinity", {-INFINITY, 2.0}, -INFINITY},
  };
  for (const Case& c : cases) EXPECT_EQ(sumof(c.terms), c.want) << c.name;
  EXPECT_TRUE(std::isnan(sumof({INFINITY, -INFINITY}))) << "both infinities";
  EXPECT_TRUE(std::isnan(sumof({1.0, NAN}))) << "NaN";
}

TEST(Exactsum, OrderAndTakingTermsOffChangeNothing) {
  std::mt19937_64 gen(7);
  std::uniform_real_distribution<double> u(-1, 1);
  for (int trial = 0; trial < 500; ++trial) {
    std::vector<double> x;
    const int n = 1 + static_cast<int>(gen() % 200);
    for (int i = 0; i < n; ++i) x.push_back(std::ldexp(u(gen), static_cast<int>(gen() % 80) - 40));
    const double forward = sumof(x);
    std::shuffle(x.begin(), x.end(), gen);
    EXPECT_EQ(sumof(x), forward);
    Exactsum s;
    exactclear(&s);
    for (double v : x) exactadd(&s, v);
    for (int i = 0; i < 20; ++i) {
      const double y = std::ldexp(u(gen), static_cast<int>(gen() % 200) - 100);
      exactadd(&s, y);
      exactadd(&s, y, -1);
    }
    exactadd(&s, INFINITY);
    exactadd(&s, INFINITY, -1);
    EXPECT_EQ(exactvalue(&s), forward);
    // The long double sum of the same terms is close, but not the value.
    long double ld = 0;
    for (double v : x) ld += v;
    EXPECT_NEAR(static_cast<double>(ld), forward, 1e-12 * (1 + std::fabs(forward)));
  }
}

// Sums formed in parts and merged, some parts taken many times over, hold the
// exact sum of all their terms: against one sum of each term times k, formed
// as the two doubles k*x + error (exact, through a fused multiply-add). The
// counts of infinities and NaNs merge alike.
TEST(Exactsum, MergedPartsHoldEveryTerm) {
  std::mt19937_64 gen(11);
  std::uniform_real_distribution<double> u(-1, 1);
  for (const std::int64_t times :
       {std::int64_t(1), std::int64_t(2), std::int64_t(999), (std::int64_t(1) << 31) - 1}) {
    for (int trial = 0; trial < 50; ++trial) {
      Exactsum whole, part, one;
      exactclear(&whole);
      exactclear(&part);
      exactclear(&one);
      for (int i = 0; i < 300; ++i) {
        const double x = std::ldexp(u(gen), static_cast<int>(gen() % 120) - 60);
        if (i % 3 == 0) {
          exactadd(&one, x);
          exactadd(&whole, x);
        } else {
          exactadd(&part, x);
          const double hi = static_cast<double>(times) * x;
          exactadd(&whole, hi);
          exactadd(&whole, std::fma(static_cast<double>(times), x, -hi));
        }
      }
      exactmerge(&one, &part, times);
      EXPECT_EQ(exactvalue(&one), exactvalue(&whole)) << "times " << times;
    }
  }
  Exactsum a, b;
  exactclear(&a);
  exactclear(&b);
  exactadd(&a, 1.0);
  exactadd(&b, INFINITY);
  exactmerge(&a, &b, 3);
  EXPECT_EQ(exactvalue(&a), INFINITY);
  exactadd(&b, -INFINITY);
  exactmerge(&a, &b);
  EXPECT_TRUE(std::isnan(exactvalue(&a)));
}

}  // namespace
