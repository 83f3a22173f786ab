/*
 * Table-driven checks of the four two-argument minimum and maximum helpers, concentrating on
 * inputs where swapping the arguments or the comparison would change the result: ties, signed
 * zeros, NaN and the extreme ints.
 */
#include "bexolt.h"

#include <gtest/gtest.h>

#include <climits>
#include <cmath>
#include <limits>

namespace {

constexpr double kNaN = std::numeric_limits<double>::quiet_NaN();

// Equal arguments are told apart by the sign of zero: +0.0 == -0.0, so which
// argument came back shows in std::signbit.
TEST(Mind, ReturnsFirstOnlyWhenSecondIsStrictlyGreater) {
  struct Case {
    const char* name;
    double a, b, want;
  } const cases[] = {
      {"1, 2", 1, 2, 1},
      {"2, 1", 2, 1, 1},
      {"1, 1", 1, 1, 1},
      {"+0, -0 gives the second", 0.0, -0.0, -0.0},
      {"-0, +0 gives the second", -0.0, 0.0, 0.0},
      {"NaN, 2 gives 2", kNaN, 2, 2},
      {"2, NaN gives NaN", 2, kNaN, kNaN},
      {"-inf, 3", -INFINITY, 3, -INFINITY},
  };
  for (const Case& c : cases) {
    const double got = mind(c.a, c.b);
    // NaN compares unequal even to itself, so EXPECT_EQ would fail on a correct NaN result.
    if (std::isnan(c.want)) {
      EXPECT_TRUE(std::isnan(got)) << c.name;
    } else {
      EXPECT_EQ(got, c.want) << c.name;
      // EXPECT_EQ takes +0.0 and -0.0 as equal; for mind(0.0, -0.0) only this line rejects a
      // returned +0.0.
      EXPECT_EQ(std::signbit(got), std::signbit(c.want)) << c.name;
    }
  }
}

// A comparison with NaN is false, so maxd falls back to its first argument where mind falls back
// to its second: maxd(NaN, 2) is NaN, mind(NaN, 2) is 2.
TEST(Maxd, ReturnsSecondOnlyWhenItIsStrictlyGreater) {
  struct Case {
    const char* name;
    double a, b, want;
  } const cases[] = {
      {"1, 2", 1, 2, 2},
      {"2, 1", 2, 1, 2},
      {"1, 1", 1, 1, 1},
      {"+0, -0 gives the first", 0.0, -0.0, 0.0},
      {"-0, +0 gives the first", -0.0, 0.0, -0.0},
      {"NaN, 2 gives NaN", kNaN, 2, kNaN},
      {"2, NaN gives 2", 2, kNaN, 2},
      {"3, inf", 3, INFINITY, INFINITY},
  };
  for (const Case& c : cases) {
    const double got = maxd(c.a, c.b);
    if (std::isnan(c.want)) {
      EXPECT_TRUE(std::isnan(got)) << c.name;
    } else {
      EXPECT_EQ(got, c.want) << c.name;
      EXPECT_EQ(std::signbit(got), std::signbit(c.want)) << c.name;
    }
  }
}

// Comparing as unsigned would make -1 the larger of {0, -1}; comparing by the sign of a difference
// would overflow for INT_MIN and INT_MAX.
TEST(IminImax, SignedComparison) {
  struct Case {
    int a, b, lo, hi;
  } const cases[] = {
      {-3, 5, -3, 5}, {5, -3, -3, 5}, {7, 7, 7, 7}, {INT_MIN, INT_MAX, INT_MIN, INT_MAX},
      {0, -1, -1, 0},
  };
  for (const Case& c : cases) {
    EXPECT_EQ(imin(c.a, c.b), c.lo) << "imin(" << c.a << ", " << c.b << ")";
    EXPECT_EQ(imax(c.a, c.b), c.hi) << "imax(" << c.a << ", " << c.b << ")";
  }
}

}  // namespace
