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
//
// Batches come every few tens of microseconds during a run, so a worker that
// has finished one spins for a while before it sleeps, and the caller spins
// before it waits for the last worker: waking a sleeping thread would cost
// as much as a small batch.
//
// The one part of the core that throws, as std::thread and std::vector
// report failure only so: the constructor throws std::system_error when the
// system refuses a thread and std::bad_alloc when memory runs out, after
// joining the workers it did start. The host entry that makes a pool wraps
// `new Pool` in a try block that catches everything and raises the R error
// only after the catch, so no exception reaches R (an R error during the
// run unwinds through R_UnwindProtect, whose cleanup deletes the pool); any
// other caller beneath R must do the same. Once started, the pool throws
// nothing that can happen: no thread locks its mutex twice and no worker
// joins itself, the only ways for lock() and join() to fail.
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

  int nworkers_ = 0;  // set before the first worker starts
  std::vector<std::thread> workers_;
  std::mutex mutex_;
  std::condition_variable start_;
  std::condition_variable done_;
  std::atomic<unsigned long> generation_{0};
  std::atomic<int> finished_{0};
  std::atomic<bool> stopping_{false};
  Task task_ = nullptr;
  void* data_ = nullptr;
  int n_ = 0;
  std::atomic<int> next_{0};
};

#endif  // BEXOLT_SAMPLER_POOL_H
