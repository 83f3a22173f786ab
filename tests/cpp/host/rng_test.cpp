#include "numeric/uniform.h"

#include "testhost.h"

#include <gtest/gtest.h>

#include <cmath>
#include <vector>

namespace {

// The host's integer source scales R's uniform by 32768 and truncates, so each
// of the 32768 integers gets an interval of width 1/32768; the cap keeps 32767
// the largest value even for an input of exactly 1.
TEST(Unifint, ScalesBy32768AndTruncates) {
  struct Case {
    const char* name;
    double u;
    int want;
  } const cases[] = {
      {"0", 0.0, 0},
      {"just below 1/32768", std::nextafter(1.0 / 32768, 0.0), 0},
      {"1/32768", 1.0 / 32768, 1},
      {"one half", 0.5, 16384},
      {"just below 1", std::nextafter(1.0, 0.0), 32767},
      {"exactly 1, capped", 1.0, 32767},
  };
  std::vector<double> us;
  for (const Case& c : cases) us.push_back(c.u);
  testhost::script_raw(us);
  for (const Case& c : cases) EXPECT_EQ(unifint(), c.want) << c.name;
  EXPECT_EQ(testhost::consumed(), us.size());
}

// The scripted form used by the other tests hits every integer exactly.
TEST(Unifint, ScriptYieldsTheScriptedIntegers) {
  std::vector<int> ks;
  for (int k = 0; k <= 32767; k += 97) ks.push_back(k);
  ks.push_back(32767);
  testhost::script(ks);
  for (int k : ks) ASSERT_EQ(unifint(), k);
}

}  // namespace
