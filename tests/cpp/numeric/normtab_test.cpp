#include "numeric/normtab.h"

#include "testhost.h"

#include <gtest/gtest.h>

#include <cmath>
#include <limits>
#include <vector>

namespace {

constexpr double kInf = std::numeric_limits<double>::infinity();
constexpr double kNaN = std::numeric_limits<double>::quiet_NaN();

// Cells of the lookup: entry i serves (i-301)/100 <= z < (i-300)/100, entry 0
// everything below -3.00 (and NaN), entry 600 everything from 2.99 on.
TEST(Ptab, ReadsTheCellOfZ) {
  struct Case {
    const char* name;
    double z;
    int entry;
  } const cases[] = {
      {"0", 0.0, 301},
      {"-0.0", -0.0, 301},
      {"just below 0", -0.005, 300},
      {"-0.01, lower edge of cell 300", -0.01, 300},
      {"0.01, lower edge of cell 302", 0.01, 302},
      {"-3.0, lowest interior cell", -3.0, 1},
      {"-3.005, below the interior cells", -3.005, 0},
      {"2.985, highest interior cell", 2.985, 599},
      {"2.99, top cell", 2.99, 600},
      {"1e12 clamped before conversion", 1e12, 600},
      {"-1e12 clamped before conversion", -1e12, 0},
      {"+inf", kInf, 600},
      {"-inf", -kInf, 0},
      {"NaN", kNaN, 0},
  };
  // Entry i holds 1000 + i, so the value read names the entry.
  std::vector<double> table(601);
  for (int i = 0; i <= 600; ++i) table[i] = 1000 + i;
  for (const Case& c : cases) {
    EXPECT_EQ(ptabindex(c.z), c.entry) << c.name;
    EXPECT_EQ(ptab(c.z, table.data()), 1000.0 + c.entry) << c.name;
  }
}

// The table the other tests use, against R's pnorm.
TEST(Ptab, TestTableHoldsPhiAtCellLowerEdges) {
  struct Case {
    int entry;
    double phi;  // R 4.2: print(pnorm((entry - 301)/100), digits = 17)
  } const cases[] = {
      {0, 0.0013062384487694690},
      {1, 0.0013498980316300946},
      {101, 0.0227501319481792121},
      {201, 0.1586552539314570465},
      {301, 0.5},
      {401, 0.8413447460685429258},
      {501, 0.9772498680518207914},
      {600, 0.9986051127645076964},
  };
  const std::vector<double> table = testhost::normaltable();
  for (const Case& c : cases) EXPECT_NEAR(table[c.entry], c.phi, 1e-15) << "entry " << c.entry;
  // Phi(0) must be exactly one half: the truncated-normal sampler's side
  // probability is 0 or 1 when the mean sits on a bound only if it is.
  EXPECT_EQ(table[301], 0.5);
}

}  // namespace
