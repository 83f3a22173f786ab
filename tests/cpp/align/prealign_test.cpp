// The pre-alignment's kernels against the pure-R search they replace: the
// misfits of a round's cells with and without each warp table, on shared
// and on per-curve times; the templates on the grid and their leave-one-out
// means; the pair sums; the warp table of one component. Reference values:
// tests/cpp/align/reference.R, run on R 4.x; its inputs are built here
// again from the same exact binary fractions. The kernels accumulate in long
// double as R does, so a wider or narrower long double may move the last
// bits: values are compared to 4 ulps.
#include "align/prealign.h"

#include <gtest/gtest.h>

#include <cmath>
#include <cstddef>
#include <string>
#include <vector>

namespace {

constexpr int T = 6, N = 3, G = 41;

// reference.R's problem: curve j at 0.25 i + 0.0625 j (or 0.25 i for all),
// values ((5i + 3j) mod 7) / 4, templates ((3g + 5j) mod 13) / 8 on the grid
// from -0.5 in steps 0.0625.
struct Problem {
  std::vector<double> own, shared, y, L, older, bump;
  Problem() {
    for (int j = 0; j < N; ++j) {
      for (int i = 0; i < T; ++i) {
        own.push_back(0.25 * i + 0.0625 * j);
        shared.push_back(0.25 * i);
        y.push_back(((5 * i + 3 * j) % 7) / 4.0);
      }
      for (int g = 0; g < G; ++g) L.push_back(((3 * g + 5 * j) % 13) / 8.0);
      for (int g = 0; g < 11; ++g)
        older.push_back(-0.5 + 0.25 * g + 0.015625 * (j + 1) * (g % 3 - 1));
    }
    for (int k = 0; k < 5; ++k) {
      for (int r = 0; r < 9; ++r)
        bump.push_back(0.25 + 0.125 * r + 0.03125 * (k - 2) * r * (8 - r) / 16);
    }
  }
  Bumptable bumptable() const { return {bump.data(), 0.25, 1.25, 0.8, 0.4, 0.125, 9, 5}; }
  Oldertable oldertable() const { return {older.data(), -0.5, 0.25, 11}; }
};

// Four cells (N x C): equal shifts and amplitudes, equal shifts with other
// amplitudes, and all different.
const double kS[] = {0, 0, 0, 0.125, 0.125, -0.0625, -0.1875, -0.1875, -0.1875, 0.25, 0, -0.25};
const double kA[] = {0, 0, 0, 0.3, 0.3, -0.5, 0.7, -0.7, 0.7, -0.8, 0.8, 0.15};
constexpr int C = 4;
const Templategrid kGrid = {-0.5, 0.0625, G};

void expectsame(const std::vector<double>& got, const std::vector<double>& want,
                const std::string& name) {
  for (std::size_t e = 0; e < want.size(); ++e) {
    EXPECT_DOUBLE_EQ(got.at(e), want[e]) << name << ", element " << e;
  }
}

TEST(Cellmisfits, MatchTheRSearch) {
  const Problem p;
  const Bumptable bump = p.bumptable();
  const Oldertable older = p.oldertable();
  struct Case {
    const char* name;
    bool shared;
    const Bumptable* bump;
    const Oldertable* older;
    std::vector<double> want;  // reference.R
  } const cases[] = {
      {"shared times, no warp tables",
       true,
       nullptr,
       nullptr,
       {0.5078125, 0.98697916666666663, 0.23697916666666666, 0.63020833333333337,
        0.23697916666666666, 0.48697916666666669, 0.58854166666666663, 0.2265625,
        0.34114583333333331, 0.45572916666666669, 0.98697916666666663, 0.21614583333333334}},
      {"shared times, the newest component",
       true,
       &bump,
       nullptr,
       {0.5078125, 0.98697916666666663, 0.23697916666666666, 0.63020833333333337,
        0.23697916666666666, 0.64322916666666663, 0.796875, 0.71614583333333337,
        0.53645833333333337, 0.43229166666666669, 0.58072916666666663, 0.21614583333333334}},
      {"own times, the newest component",
       false,
       &bump,
       nullptr,
       {0.5078125, 0.26822916666666669, 0.98697916666666663, 0.63020833333333337,
        0.48697916666666669, 0.11197916666666667, 0.796875, 0.3203125, 0.43229166666666669,
        0.43229166666666669, 0.10416666666666667, 0.84895833333333337}},
      {"own times, older components",
       false,
       nullptr,
       &older,
       {0.5078125, 0.26822916666666669, 0.98697916666666663, 0.63020833333333337,
        0.48697916666666669, 0.33072916666666669, 0.58854166666666663, 0.2890625,
        0.45572916666666669, 0.45572916666666669, 0.26822916666666669, 0.84895833333333337}},
      {"own times, older and newest",
       false,
       &bump,
       &older,
       {0.5078125, 0.26822916666666669, 0.98697916666666663, 0.63020833333333337, 0.8515625,
        0.33072916666666669, 0.640625, 0.3515625, 0.45572916666666669, 0.43229166666666669,
        0.11197916666666667, 0.484375}},
  };
  for (const Case& c : cases) {
    std::vector<double> rows(T), misfit(N * C);
    cellmisfits(c.shared ? p.shared.data() : p.own.data(), p.y.data(), T, N, p.L.data(), kGrid, kS,
                kA, C, c.bump, c.older, rows.data(), misfit.data());
    expectsame(misfit, c.want, c.name);
  }
}

// A warped time beyond the template grid scores NaN for its curve alone,
// whatever column of the templates lies next to it.
TEST(Cellmisfits, ATimeBeyondTheGridIsNaN) {
  const Problem p;
  const double S[] = {0, 1.0, 0}, A[] = {0, 0, 0};  // curve 1 ends at 2.3125 > 2
  std::vector<double> rows(T), misfit(N);
  cellmisfits(p.own.data(), p.y.data(), T, N, p.L.data(), kGrid, S, A, 1, nullptr, nullptr,
              rows.data(), misfit.data());
  EXPECT_FALSE(std::isnan(misfit[0]));
  EXPECT_TRUE(std::isnan(misfit[1]));
  EXPECT_FALSE(std::isnan(misfit[2]));
}

// reference.R's warped times: curve j's own times plus ((i j) mod 3) / 64,
// read on 9 grid times from -0.25 in steps 0.1875, which reach beyond the
// first curve's ends.
struct Warped {
  std::vector<double> W, grid;
  Warped() {
    const Problem p;
    for (int j = 0; j < N; ++j) {
      for (int i = 0; i < T; ++i) W.push_back(p.own[j * T + i] + ((i * j) % 3) / 64.0);
    }
    for (int q = 0; q < 9; ++q) grid.push_back(-0.25 + 0.1875 * q);
  }
};

TEST(Gridvalues, MatchTheRTemplatesAndTheirLeaveOneOutMeans) {
  const Problem p;
  const Warped w;
  const int Gq = static_cast<int>(w.grid.size());
  std::vector<double> R(Gq * N);
  gridvalues(w.W.data(), p.y.data(), T, N, w.grid.data(), Gq, R.data());
  expectsame(R,
             {0,
              0,
              0.625,
              1.125,
              0.75,
              0.375,
              0.875,
              1.375,
              1,
              0.75,
              0.75,
              0.63235294117647056,
              0.27941176470588236,
              1.0588235294117647,
              1.2857142857142858,
              0.88235294117647056,
              0.52941176470588236,
              0.1764705882352941,
              1.5,
              1.5,
              1.5,
              1.1666666666666667,
              0.80000000000000004,
              0.40000000000000002,
              0,
              0.83333333333333337,
              1.05},
             "values");
  std::vector<long double> rowsums(Gq);
  leaveoneout(R.data(), Gq, N, rowsums.data());
  expectsame(R,
             {1.125,
              1.125,
              1.0661764705882353,
              0.72303921568627461,
              0.92941176470588238,
              0.84285714285714297,
              0.44117647058823528,
              0.68137254901960786,
              0.6132352941176471,
              0.75,
              0.75,
              1.0625,
              1.1458333333333335,
              0.77500000000000002,
              0.38750000000000007,
              0.4375,
              1.1041666666666667,
              1.0250000000000001,
              0.375,
              0.375,
              0.62867647058823528,
              0.70220588235294124,
              0.90441176470588236,
              0.83035714285714302,
              0.87867647058823528,
              0.95220588235294112,
              0.58823529411764708},
             "leave one out");
}

TEST(Pairsum, MatchesTheRSums) {
  const Problem p;
  const Warped w;
  const double want[] = {5.2880859375, 7.4302441564861237, 6.9464891975308642};  // reference.R
  for (int m = 0; m < N; ++m) {
    EXPECT_DOUBLE_EQ(pairsum(w.W.data(), p.y.data(), T, N, m), want[m]) << "curve " << m;
  }
}

// The component (0.5, 0.25, 1) at amplitudes -0.75, 0 and 0.5, from 9
// points of [-1, 1], at 7 times of [0.25, 1].
struct Bumpcase {
  std::vector<double> amps = {-0.75, 0, 0.5}, x, u;
  Bumpcase() {
    for (int i = 0; i < 9; ++i) x.push_back(-1 + 0.25 * i);
    for (int j = 0; j < 7; ++j) u.push_back(0.25 + 0.125 * j);
  }
  std::vector<double> run() const {
    const int A = static_cast<int>(amps.size()), X = static_cast<int>(x.size());
    const int U = static_cast<int>(u.size());
    std::vector<double> fx(X * A), tv(X * A), w(U * A);
    bumpvalues(0.5, 0.25, 1, amps.data(), A, x.data(), X, u.data(), U, fx.data(), tv.data(),
               w.data());
    return w;
  }
};

TEST(Bumpvalues, MatchTheRTable) {
  expectsame(Bumpcase().run(),
             {0.25,
              0.29548741611681029,
              0.31989766903856598,
              0.38229047894113943,
              0.55193500968966269,
              0.80197837453126775,
              1,
              0.25,
              0.375,
              0.5,
              0.625,
              0.75,
              0.875,
              1,
              0.25,
              0.52102373584227601,
              0.65053943084745458,
              0.74338671206920803,
              0.82359889420679944,
              0.902643772318108,
              1},
             "bump");
}

// The interval of each time is found by walking on from the last one's, or
// by a search when a time falls back: times in falling order give the same
// values, each in its place.
TEST(Bumpvalues, FallingTimesGiveTheSameValues) {
  const Bumpcase up;
  Bumpcase down;
  down.u.assign(up.u.rbegin(), up.u.rend());
  const std::vector<double> a = up.run(), b = down.run();
  const std::size_t U = up.u.size();
  for (std::size_t k = 0; k < up.amps.size(); ++k) {
    for (std::size_t j = 0; j < U; ++j) {
      EXPECT_EQ(b[k * U + (U - 1 - j)], a[k * U + j]) << "amplitude " << k << ", time " << j;
    }
  }
}

}  // namespace
