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
// before it waits for the last task: waking a sleeping thread would cost as
// much as a small batch.
//
// A batch ends when its last task is done, not when every worker has seen
// it. Each claim of a task is one compare-and-swap on a word that holds the
// batch number beside the next index, so a worker that wakes late, after
// its batch is over or while the next one runs, claims nothing of a batch it
// did not see begin. On a machine whose cores are busy with other work a
// worker may wait long for a core; the caller and the workers that do run
// take its share meanwhile, and the batch never waits for a thread that
// holds no task.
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
  // Claims and runs the tasks of batch `batch` (of n tasks) while any are
  // left; returns as soon as none is or another batch has begun.
  void drain(unsigned batch, int n, Task task, void* data, int worker);

  int nworkers_ = 0;  // set before the first worker starts
  std::vector<std::thread> workers_;
  // Each worker sleeps on its own condition variable and is woken only once
  // it is asleep, so that a worker woken and still waiting for a core never
  // holds up the next wake-up of the others.
  struct Bed {
    std::mutex mutex;
    std::condition_variable wake;
    std::atomic<bool> asleep{false};
  };
  std::vector<Bed> beds_;  // one per thread; the caller's is unused
  std::mutex mutex_;       // the caller's wait for the last task
  std::condition_variable done_;
  // The batch the caller waits on done_ for, plus one (0: none). The thread
  // that finishes a batch's last task wakes the caller only when this names
  // its own batch: a thread that finished the last task of an earlier batch
  // and was held up before it looked must not take the flag of a later one,
  // whose own last thread would then see no waiter and leave the caller
  // asleep.
  std::atomic<unsigned long long> waiting_{0};
  // The batch number in the high 32 bits, the next index to claim in the
  // low 32 bits.
  std::atomic<unsigned long long> claim_{0};
  std::atomic<int> completed_{0};  // tasks of the current batch done
  std::atomic<bool> stopping_{false};
  // The current batch, written before its number is published; atomics
  // because a late worker may read them while the next batch is set up (its
  // claim then fails, so it never runs a task with them).
  std::atomic<Task> task_{nullptr};
  std::atomic<void*> data_{nullptr};
  std::atomic<int> n_{0};
};

#endif  // BEXOLT_SAMPLER_POOL_H
