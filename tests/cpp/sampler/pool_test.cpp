// The worker pool: every index of a batch runs exactly once, on the caller
// and the workers, batch after batch, and stop() joins every worker.
#include "sampler/pool.h"

#include <gtest/gtest.h>

#include <atomic>
#include <set>
#include <thread>
#include <vector>

namespace {

struct Tally {
  std::vector<std::atomic<int>> hits;
  std::vector<int> worker;
  explicit Tally(int n) : hits(n), worker(n, -1) {}
};

void count(void* data, int i, int w) {
  Tally* t = static_cast<Tally*>(data);
  t->hits[i].fetch_add(1);
  t->worker[i] = w;
}

TEST(Pool, EveryIndexRunsOnceInEveryBatch) {
  for (int threads : {1, 2, 3, 8}) {
    Pool pool(threads);
    EXPECT_EQ(pool.size(), threads);
    for (int n : {0, 1, 2, 7, 64, 1000}) {
      for (int batch = 0; batch < 5; ++batch) {
        Tally t(n);
        pool.run(n, count, &t);
        for (int i = 0; i < n; ++i) {
          ASSERT_EQ(t.hits[i].load(), 1) << threads << " threads, n = " << n << ", index " << i;
          ASSERT_GE(t.worker[i], 0);
          ASSERT_LT(t.worker[i], threads);
        }
      }
    }
    pool.stop();
    pool.stop();  // a second stop is harmless
  }
}

void slow(void* data, int i, int w) {
  std::this_thread::sleep_for(std::chrono::microseconds(200));
  count(data, i, w);
}

TEST(Pool, WorkersShareABatch) {
  Pool pool(4);
  Tally t(200);
  pool.run(200, slow, &t);
  std::set<int> used(t.worker.begin(), t.worker.end());
  EXPECT_GT(used.size(), 1u) << "only one thread ran a batch of slow tasks";
}

TEST(Pool, ARunAfterStopRunsOnTheCaller) {
  Pool pool(3);
  pool.stop();
  EXPECT_EQ(pool.size(), 1);
  Tally t(10);
  pool.run(10, count, &t);
  for (int i = 0; i < 10; ++i) EXPECT_EQ(t.worker[i], 0);
}

}  // namespace
