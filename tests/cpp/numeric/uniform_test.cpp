#include "bexolt.h"
#include "numeric/uniform.h"

#include "testhost.h"

#include <gtest/gtest.h>

namespace {

// One integer per uniform, divided by 32767, so both ends are reachable.
TEST(Runif, OneIntegerPerVariateDividedBy32767) {
  const int ks[] = {0, 32767, 1, 16383, 32766};
  testhost::script({0, 32767, 1, 16383, 32766});
  for (int i = 0; i < 5; ++i) {
    const double got = runif();
    EXPECT_EQ(testhost::consumed(), static_cast<std::size_t>(i + 1)) << "draw " << i;
    EXPECT_EQ(got, ks[i] / 32767.0) << "integer " << ks[i];
  }
  testhost::script({0, 32767});
  EXPECT_EQ(runif(), 0.0);
  EXPECT_EQ(runif(), 1.0);
}

}  // namespace
