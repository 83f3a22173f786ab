#include "numeric/fparith.h"  // first: no fused multiply-adds

#include "sampler/pool.h"

namespace {

// How long a thread spins for the next batch or the last worker before it
// blocks: up to about a hundred microseconds, longer than the usual gap
// between two evaluations, and short enough that a pool on a busy machine
// soon hands its cores back.
constexpr int kSpins = 1000;

inline void relax(int /*spin*/) {
#if defined(__x86_64__) || defined(__i386__)
  __builtin_ia32_pause();
#else
  std::this_thread::yield();
#endif
}

}  // namespace

Pool::Pool(int threads) {
  nworkers_ = threads > 1 ? threads - 1 : 0;
  try {
    for (int id = 1; id < threads; ++id) workers_.emplace_back(&Pool::work, this, id);
  } catch (...) {
    stop();  // joins the workers that did start
    throw;
  }
}

Pool::~Pool() { stop(); }

void Pool::stop() {
  {
    std::lock_guard<std::mutex> lock(mutex_);
    stopping_.store(true);
  }
  start_.notify_all();
  for (std::thread& t : workers_) {
    if (t.joinable()) t.join();
  }
  workers_.clear();
}

void Pool::drain(int worker) {
  for (int i = next_.fetch_add(1); i < n_; i = next_.fetch_add(1)) task_(data_, i, worker);
}

void Pool::run(int n, Task task, void* data) {
  const int others = static_cast<int>(workers_.size());
  if (others == 0 || n <= 1) {
    for (int i = 0; i < n; ++i) task(data, i, 0);
    return;
  }
  task_ = task;
  data_ = data;
  n_ = n;
  next_.store(0);
  finished_.store(0);
  {
    std::lock_guard<std::mutex> lock(mutex_);
    generation_.fetch_add(1, std::memory_order_release);
  }
  start_.notify_all();
  drain(0);
  for (int spin = 0; spin < kSpins; ++spin) {
    if (finished_.load(std::memory_order_acquire) == others) return;
    relax(spin);
  }
  std::unique_lock<std::mutex> lock(mutex_);
  done_.wait(lock, [&] { return finished_.load(std::memory_order_acquire) == others; });
}

void Pool::work(int id) {
  unsigned long seen = 0;
  const int others = nworkers_;
  for (;;) {
    bool ready = false;
    for (int spin = 0; spin < kSpins && !ready; ++spin) {
      ready = stopping_.load() || generation_.load(std::memory_order_acquire) != seen;
      if (!ready) relax(spin);
    }
    if (!ready) {
      std::unique_lock<std::mutex> lock(mutex_);
      start_.wait(lock, [&] {
        return stopping_.load() || generation_.load(std::memory_order_acquire) != seen;
      });
    }
    if (stopping_.load()) return;
    seen = generation_.load(std::memory_order_acquire);
    drain(id);
    if (finished_.fetch_add(1, std::memory_order_acq_rel) + 1 == others) {
      std::lock_guard<std::mutex> lock(mutex_);
      done_.notify_one();
    }
  }
}
