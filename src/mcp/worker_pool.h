// Where the MCP layer runs work off the reader thread.
//
// WorkerPool: a fixed number of threads and a bounded queue. TrySubmit never blocks:
// when the queue is full it refuses the job, and the caller decides what to do (the
// session runs it on the reader, so the peer sees back-pressure instead of lost calls).
// A job goes straight to the worker that went idle last, woken on a word of its own:
// its caches and its memory are the warmest, and the hand-off costs one wake-up.
//
// TaskGroup: one thread per task, for work that must not wait behind tool calls; Wait
// joins all of them. At most `maxRunning` run at once: Spawn waits for one to finish, so
// a peer that sends faster than the answers drain meets back-pressure on the reader
// instead of a pile of threads.
//
// A job that waits on something slow and outside (a person's answer) says so with a
// Blocking guard: while it waits the pool runs one more worker in its stead, up to
// kMaxExtraWorkers, so that waits never starve the jobs behind them; such a worker ends
// once the pool has more runnable workers than it was made with.
//
// Jobs must not throw; one that does is stopped at the thread boundary and dropped.
// Threads: TrySubmit and Spawn from any thread; Blocking on a worker of the pool (on any
// other thread it does nothing); Shutdown and Wait from the owner only.
#pragma once

#include <atomic>
#include <condition_variable>
#include <cstddef>
#include <cstdint>
#include <deque>
#include <functional>
#include <list>
#include <memory>
#include <mutex>
#include <thread>
#include <vector>

namespace mcp {

class WorkerPool {
 public:
  static constexpr size_t kMaxExtraWorkers = 64;

  // For its lifetime the calling worker counts as waiting (see above).
  class Blocking {
   public:
    Blocking();
    ~Blocking();
    Blocking(const Blocking&) = delete;
    Blocking& operator=(const Blocking&) = delete;

   private:
    WorkerPool* pool_;
  };

  WorkerPool(size_t workers, size_t queueCapacity);
  ~WorkerPool();
  WorkerPool(const WorkerPool&) = delete;
  WorkerPool& operator=(const WorkerPool&) = delete;

  // Takes the job (moving from it) and returns true, or leaves it untouched and returns
  // false when the queue is full or the pool is shut down.
  bool TrySubmit(std::function<void()>& job);
  // Runs every queued job, then joins the workers. Idempotent.
  void Shutdown();

 private:
  struct Worker {
    std::thread thread;
    std::function<void()> job;       // handed over under mu_, before the wake
    std::atomic<uint32_t> woken{0};  // a futex word: 1 once there is a job or a stop
  };
  void work(Worker& self);
  void startLocked();
  void reap();

  const size_t base_;
  const size_t capacity_;
  size_t live_ = 0;                             // workers not ended
  size_t blocked_ = 0;                          // of them, waiting in a Blocking guard
  std::vector<std::unique_ptr<Worker>> ended_;  // extra workers that left, to join
  std::mutex mu_;
  std::deque<std::function<void()>> queue_;  // jobs that found no idle worker
  std::vector<Worker*> idle_;                // the last to go idle at the back
  bool closed_ = false;
  std::vector<std::unique_ptr<Worker>> workers_;
};

class TaskGroup {
 public:
  explicit TaskGroup(size_t maxRunning) : maxRunning_(maxRunning) {}
  ~TaskGroup() { Wait(); }
  TaskGroup(const TaskGroup&) = delete;
  TaskGroup& operator=(const TaskGroup&) = delete;

  void Spawn(std::function<void()> task);
  void Wait();

 private:
  struct Task {
    std::thread thread;
    bool done = false;
  };
  const size_t maxRunning_;
  std::mutex mu_;
  std::condition_variable finished_;
  size_t running_ = 0;
  std::list<Task> tasks_;
};

}  // namespace mcp
