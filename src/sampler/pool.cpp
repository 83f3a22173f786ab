#include "numeric/fparith.h"  // first: no fused multiply-adds

#include "sampler/pool.h"

namespace {

// How long a thread spins for the next batch or the last task before it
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

Pool::Pool(int threads) : beds_(threads > 1 ? threads : 1) {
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
  stopping_.store(true);
  for (Bed& bed : beds_) {
    { std::lock_guard<std::mutex> lock(bed.mutex); }
    bed.wake.notify_all();
  }
  for (std::thread& t : workers_) {
    if (t.joinable()) t.join();
  }
  workers_.clear();
}

namespace {

constexpr unsigned long long kIndexBits = 32;
constexpr unsigned long long kIndexMask = (1ULL << kIndexBits) - 1;

inline unsigned batchof(unsigned long long word) {
  return static_cast<unsigned>(word >> kIndexBits);
}

inline unsigned indexof(unsigned long long word) {
  return static_cast<unsigned>(word & kIndexMask);
}

// The index of a batch whose settings are being written: no task can be
// claimed and no worker takes it for a batch to join.
constexpr unsigned kClosed = static_cast<unsigned>(kIndexMask);

}  // namespace

void Pool::drain(unsigned batch, int n, Task task, void* data, int worker) {
  unsigned long long word = claim_.load(std::memory_order_acquire);
  while (batchof(word) == batch && indexof(word) < static_cast<unsigned>(n)) {
    if (!claim_.compare_exchange_weak(word, word + 1, std::memory_order_acq_rel,
                                      std::memory_order_acquire)) {
      continue;  // word now holds the current value
    }
    task(data, static_cast<int>(indexof(word)), worker);
    if (completed_.fetch_add(1, std::memory_order_seq_cst) + 1 == n) {
      unsigned long long mine = static_cast<unsigned long long>(batch) + 1;
      if (waiting_.compare_exchange_strong(mine, 0, std::memory_order_seq_cst)) {
        { std::lock_guard<std::mutex> lock(mutex_); }
        done_.notify_one();
      }
    }
    word = claim_.load(std::memory_order_acquire);
  }
}

void Pool::run(int n, Task task, void* data) {
  if (workers_.empty() || n <= 1) {
    for (int i = 0; i < n; ++i) task(data, i, 0);
    return;
  }
  // Every task of the last batch is done, so no thread writes completed_ any
  // more. The batch's number goes out closed first: a worker that has read
  // the settings of this batch and not yet claimed a task of the last one
  // (it cannot: they are all claimed) then fails its claim, and one that
  // reads the new settings sees the closed number.
  const unsigned batch = batchof(claim_.load(std::memory_order_relaxed)) + 1;
  const unsigned long long opened = static_cast<unsigned long long>(batch) << kIndexBits;
  claim_.store(opened | kClosed, std::memory_order_seq_cst);
  task_.store(task, std::memory_order_release);
  data_.store(data, std::memory_order_release);
  n_.store(n, std::memory_order_release);
  completed_.store(0, std::memory_order_relaxed);
  claim_.store(opened, std::memory_order_seq_cst);
  // A worker marks itself asleep before it looks at claim_ under its mutex,
  // so either it sees this batch or it is woken here; one woken before and
  // not yet running is not woken again.
  for (std::size_t w = 1; w < beds_.size(); ++w) {
    Bed& bed = beds_[w];
    if (bed.asleep.load(std::memory_order_seq_cst) &&
        bed.asleep.exchange(false, std::memory_order_seq_cst)) {
      { std::lock_guard<std::mutex> lock(bed.mutex); }
      bed.wake.notify_one();
    }
  }
  drain(batch, n, task, data, 0);
  for (int spin = 0; spin < kSpins; ++spin) {
    if (completed_.load(std::memory_order_acquire) == n) return;
    relax(spin);
  }
  // The last task's thread wakes the caller only when it has said it waits
  // for this batch.
  waiting_.store(static_cast<unsigned long long>(batch) + 1, std::memory_order_seq_cst);
  std::unique_lock<std::mutex> lock(mutex_);
  done_.wait(lock, [&] { return completed_.load(std::memory_order_seq_cst) == n; });
  waiting_.store(0, std::memory_order_seq_cst);
}

void Pool::work(int id) {
  unsigned seen = 0;
  // A batch to join: one this worker has not seen, and open.
  auto ready = [&] {
    if (stopping_.load(std::memory_order_seq_cst)) return true;
    const unsigned long long word = claim_.load(std::memory_order_seq_cst);
    return batchof(word) != seen && indexof(word) != kClosed;
  };
  for (;;) {
    bool go = false;
    for (int spin = 0; spin < kSpins && !go; ++spin) {
      go = ready();
      if (!go) relax(spin);
    }
    if (!go) {
      Bed& bed = beds_[id];
      bed.asleep.store(true, std::memory_order_seq_cst);
      {
        std::unique_lock<std::mutex> lock(bed.mutex);
        bed.wake.wait(lock, ready);
      }
      bed.asleep.store(false, std::memory_order_seq_cst);
    }
    if (stopping_.load()) return;
    // The settings are read after the open number; if the caller has begun
    // another batch since, they may be the next one's, and drain() then
    // claims nothing with them.
    const unsigned long long word = claim_.load(std::memory_order_acquire);
    if (indexof(word) == kClosed) continue;
    seen = batchof(word);
    drain(seen, n_.load(std::memory_order_acquire), task_.load(std::memory_order_acquire),
          data_.load(std::memory_order_acquire), id);
  }
}
