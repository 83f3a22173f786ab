#include "numeric/fparith.h"  // first: no fused multiply-adds

#include "sampler/pool.h"

Pool::Pool(int threads) {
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
    stopping_ = true;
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
  if (workers_.empty() || n <= 1) {
    for (int i = 0; i < n; ++i) task(data, i, 0);
    return;
  }
  {
    std::lock_guard<std::mutex> lock(mutex_);
    task_ = task;
    data_ = data;
    n_ = n;
    next_.store(0);
    finished_ = 0;
    ++generation_;
  }
  start_.notify_all();
  drain(0);
  std::unique_lock<std::mutex> lock(mutex_);
  const int others = static_cast<int>(workers_.size());
  done_.wait(lock, [&] { return finished_ == others; });
}

void Pool::work(int id) {
  unsigned long seen = 0;
  for (;;) {
    {
      std::unique_lock<std::mutex> lock(mutex_);
      start_.wait(lock, [&] { return stopping_ || generation_ != seen; });
      if (stopping_) return;
      seen = generation_;
    }
    drain(id);
    {
      std::lock_guard<std::mutex> lock(mutex_);
      ++finished_;
    }
    done_.notify_one();
  }
}
