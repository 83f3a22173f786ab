#ifndef BEXOLT_SAMPLER_POOL_H
#define BEXOLT_SAMPLER_POOL_H

#include <atomic>
#include <condition_variable>
#include <mutex>
#include <thread>
#include <vector>

// Worker threads for the parts of an evaluation that split by curve. The
// calling thread takes part in every batch, so a pool of n threads starts
// n - 1 workers, once per run, and joins them in stop(). A task writes only
// its own index's outputs, so which thread runs which index changes no
// value. Workers never touch R; nothing here allocates through R.
class Pool {
 public:
  typedef void (*Task)(void* data, int index, int worker);

  explicit Pool(int threads);
  ~Pool();
  Pool(const Pool&) = delete;
  Pool& operator=(const Pool&) = delete;

  // Number of threads, the caller included: worker ids run from 0 (the
  // caller) to size() - 1.
  int size() const { return static_cast<int>(workers_.size()) + 1; }

  // Runs task(data, i, worker) for i = 0..n-1 and returns when all are done.
  void run(int n, Task task, void* data);

  // Ends and joins the workers; safe to call more than once.
  void stop();

 private:
  void work(int id);
  void drain(int worker);

  std::vector<std::thread> workers_;
  std::mutex mutex_;
  std::condition_variable start_;
  std::condition_variable done_;
  unsigned long generation_ = 0;
  int finished_ = 0;
  bool stopping_ = false;
  Task task_ = nullptr;
  void* data_ = nullptr;
  int n_ = 0;
  std::atomic<int> next_{0};
};

#endif  // BEXOLT_SAMPLER_POOL_H
