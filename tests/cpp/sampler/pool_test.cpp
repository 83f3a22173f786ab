// The worker pool: every index of a batch runs exactly once, on the caller
// and the workers, batch after batch, and stop() joins every worker.
#include "sampler/pool.h"

#include <gtest/gtest.h>

#include <pthread.h>
#include <signal.h>
#include <time.h>

#include <atomic>
#include <chrono>
#include <future>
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

// A worker held outside any task, as one is that waits for a core on a busy
// machine: a signal whose handler sleeps until it is released.
std::atomic<bool> held{false};
std::atomic<bool> release{false};

void hold(int) {
  held.store(true);
  const timespec nap = {0, 1000000};
  while (!release.load()) nanosleep(&nap, nullptr);
}

struct Threads {
  std::vector<pthread_t> of;
  std::atomic<int> seen{0};
  explicit Threads(int n) : of(n) {}
};

void whoami(void* data, int /*i*/, int w) {
  Threads* t = static_cast<Threads*>(data);
  t->of[w] = pthread_self();
  t->seen.fetch_add(1);
  std::this_thread::sleep_for(std::chrono::milliseconds(20));
}

// Batches of every size, each checked for one run of every index.
bool batches(Pool& pool, int nbatch) {
  for (int b = 0; b < nbatch; ++b) {
    const int n = 1 + (b * 37) % 97;
    Tally t(n);
    pool.run(n, count, &t);
    for (int i = 0; i < n; ++i) {
      if (t.hits[i].load() != 1) return false;
    }
  }
  return true;
}

TEST(Pool, ABatchDoesNotWaitForAWorkerThatHoldsNoTask) {
  struct sigaction act = {};
  act.sa_handler = hold;
  sigemptyset(&act.sa_mask);
  struct sigaction old = {};
  ASSERT_EQ(sigaction(SIGUSR1, &act, &old), 0);
  held.store(false);
  release.store(false);
  {
    Pool pool(3);
    // Find worker 2's thread: slow tasks until it has run one.
    Threads t(3);
    for (int tries = 0; tries < 50 && t.of[2] == pthread_t(); ++tries) pool.run(6, whoami, &t);
    ASSERT_NE(t.of[2], pthread_t()) << "worker 2 never ran a task";
    // Hold it asleep between batches, then run batch after batch without it.
    std::this_thread::sleep_for(std::chrono::milliseconds(50));
    pthread_kill(t.of[2], SIGUSR1);
    while (!held.load()) std::this_thread::yield();
    auto runs = std::async(std::launch::async, [&] { return batches(pool, 2000); });
    const bool ended = runs.wait_for(std::chrono::seconds(20)) == std::future_status::ready;
    release.store(true);  // lets a pool that waits for it finish, so the test ends
    EXPECT_TRUE(ended) << "the batches waited for the held worker";
    EXPECT_TRUE(runs.get());
    // Back from its hold, the worker joins later batches without running a
    // task twice or one of a batch it did not see begin.
    EXPECT_TRUE(batches(pool, 2000));
  }
  sigaction(SIGUSR1, &old, nullptr);
}

void tick(void* data, int i, int w) {
  count(data, i, w);
  if (i % 7 == 0) std::this_thread::yield();
}

TEST(Pool, LateWorkersClaimNothingOfAnotherBatch) {
  // Many short batches of changing sizes, so that workers often wake after
  // their batch has ended or while the next is set up.
  for (int threads : {2, 4, 9}) {
    Pool pool(threads);
    for (int b = 0; b < 5000; ++b) {
      const int n = 2 + (b * 13) % 11;
      Tally t(n);
      pool.run(n, b % 3 == 0 ? tick : count, &t);
      for (int i = 0; i < n; ++i) {
        ASSERT_EQ(t.hits[i].load(), 1) << threads << " threads, batch " << b << ", index " << i;
      }
    }
  }
}

}  // namespace
