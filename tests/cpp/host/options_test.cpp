// The table of run options: every option by name, its kind and range, the
// neutral values, and the messages that name what is wrong.
#include "host/options.h"

#include <gtest/gtest.h>

#include <cmath>
#include <string>

namespace {

struct Case {
  const char* name;
  double value;
  const char* message;  // null: accepted
};

TEST(Options, ValuesAreCheckedByKindAndRange) {
  const Case cases[] = {
      {"weight", 2.5, nullptr},
      {"weight", 0, "`weight` must be a finite positive number, not 0."},
      {"weight", INFINITY, "`weight` must be a finite positive number, not inf."},
      {"threads", 1024, nullptr},
      {"threads", 1025, "`threads` must be a whole number from 1 to 1024, not 1025."},
      {"threads", 0, "`threads` must be a whole number from 1 to 1024, not 0."},
      {"mvsteps", 2.5, "`mvsteps` must be a whole number from 0 to 10000, not 2.5."},
      {"compmoves", 4, nullptr},
      {"compmoves", 5, "`compmoves` must be a whole number from 0 to 4, not 5."},
      {"path", 0, nullptr},
      {"exactq", 1, nullptr},
      {"exactq", 2, "`exactq` must be TRUE or FALSE, not 2."},
      {"niter", -1, "`niter` must be a whole number from 0 to 2147483647, not -1."},
      {"nosuch", 1, "`nosuch` is not an option of a run; the options are niter, nburn,"},
  };
  for (const Case& c : cases) {
    RunOptions opt;
    char msg[512] = "";
    const bool ok = setoption(&opt, c.name, c.value, msg, sizeof msg);
    EXPECT_EQ(ok, c.message == nullptr) << c.name << " = " << c.value;
    if (c.message) EXPECT_EQ(std::string(msg).rfind(c.message, 0), 0u) << msg;
  }
}

TEST(Options, EveryOptionIsSetAndReadByItsName) {
  // Each option set to a value other than its neutral one reads back under
  // its own name and leaves every other option as it was.
  const RunOptions neutral;
  for (int i = 0; i < optioncount(); ++i) {
    RunOptions opt;
    const double before = optionvalue(opt, i);
    // One up, or one down where one up leaves the range (the path).
    double value = optionkind(i) == kOptionFlag ? 1 - before : before + 1;
    char msg[256];
    if (!setoption(&opt, optionname(i), value, msg, sizeof msg)) value = before - 1;
    ASSERT_TRUE(setoption(&opt, optionname(i), value, msg, sizeof msg)) << msg;
    for (int j = 0; j < optioncount(); ++j) {
      EXPECT_EQ(optionvalue(opt, j), j == i ? value : optionvalue(neutral, j))
          << optionname(i) << " set, " << optionname(j) << " read";
    }
  }
}

TEST(Options, TheRunsLengthMustBeGivenAndTheRestIsNeutral) {
  RunOptions opt;
  char msg[256];
  EXPECT_FALSE(optionscomplete(opt, msg, sizeof msg));
  EXPECT_STREQ(msg, "`niter` must be given: it has no default.");
  for (const char* name : {"niter", "nburn", "nsweep"}) setoption(&opt, name, 10, msg, sizeof msg);
  EXPECT_TRUE(optionscomplete(opt, msg, sizeof msg));
  // The neutral run is the library's own: the cached path, no weight, one
  // thread, none of the sampler's extra moves and the model as it stands.
  const Options so = sampleroptions(opt);
  const Options plain;
  EXPECT_EQ(so.path, plain.path);
  EXPECT_EQ(so.weight, plain.weight);
  EXPECT_EQ(so.mvsteps, plain.mvsteps);
  EXPECT_EQ(so.compmoves, plain.compmoves);
  EXPECT_FALSE(so.adaptshift || so.mvonly || so.exactq || so.freeolder);
  Model m{};
  applymodel(opt, &m);
  EXPECT_EQ(m.amplitude, kAmplitudeNone);
  EXPECT_FALSE(m.logprior || m.exactsum);
}

}  // namespace
