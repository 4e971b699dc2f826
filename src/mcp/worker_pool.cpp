#include "mcp/worker_pool.h"

#include <linux/futex.h>
#include <sys/syscall.h>
#include <unistd.h>

#include <utility>

namespace mcp {
namespace {

void runGuarded(std::function<void()>& job) {
  try {
    job();
  } catch (...) {
    // An exception leaving a thread would end the process; the job's owner reports its
    // own failures, so here there is nothing left to tell.
  }
}

// Waits on `word` until it is nonzero, and wakes its waiter. Raw futexes rather than a
// condition variable: glibc's wakes the mutex's futex once more for every hand-off.
void waitWoken(std::atomic<uint32_t>& word) {
  while (word.load(std::memory_order_acquire) == 0) {
    syscall(SYS_futex, reinterpret_cast<uint32_t*>(&word), FUTEX_WAIT_PRIVATE, 0, nullptr, nullptr,
            0);
  }
}
void wake(std::atomic<uint32_t>& word) {
  word.store(1, std::memory_order_release);
  syscall(SYS_futex, reinterpret_cast<uint32_t*>(&word), FUTEX_WAKE_PRIVATE, 1, nullptr, nullptr,
          0);
}

}  // namespace

// The pool whose worker this thread is, for Blocking.
thread_local WorkerPool* currentPool = nullptr;

WorkerPool::WorkerPool(size_t workers, size_t queueCapacity)
    : base_(workers), capacity_(queueCapacity) {
  std::lock_guard lock(mu_);
  workers_.reserve(workers);
  for (size_t i = 0; i < workers; ++i) startLocked();
}

void WorkerPool::startLocked() {
  auto& w = *workers_.emplace_back(std::make_unique<Worker>());
  ++live_;
  w.thread = std::thread([this, &w] {
    currentPool = this;
    work(w);
  });
}

// Joins the extra workers that have left; their threads touch nothing of the pool after
// leaving its lock.
void WorkerPool::reap() {
  std::vector<std::unique_ptr<Worker>> ended;
  {
    std::lock_guard lock(mu_);
    ended.swap(ended_);
  }
  for (auto& w : ended) w->thread.join();
}

WorkerPool::Blocking::Blocking() : pool_(currentPool) {
  if (pool_ == nullptr) return;
  pool_->reap();
  std::lock_guard lock(pool_->mu_);
  ++pool_->blocked_;
  if (!pool_->closed_ && pool_->idle_.empty() && pool_->live_ - pool_->blocked_ < pool_->base_ &&
      pool_->live_ < pool_->base_ + kMaxExtraWorkers) {
    pool_->startLocked();
  }
}

WorkerPool::Blocking::~Blocking() {
  if (pool_ == nullptr) return;
  Worker* spare = nullptr;
  {
    std::lock_guard lock(pool_->mu_);
    --pool_->blocked_;
    // One runnable worker too many now: an idle one leaves (woken without a job).
    if (pool_->live_ - pool_->blocked_ > pool_->base_ && !pool_->idle_.empty()) {
      spare = pool_->idle_.front();
      pool_->idle_.erase(pool_->idle_.begin());
    }
  }
  if (spare) wake(spare->woken);
}

WorkerPool::~WorkerPool() {
  Shutdown();
}

bool WorkerPool::TrySubmit(std::function<void()>& job) {
  Worker* w = nullptr;
  {
    std::lock_guard lock(mu_);
    if (closed_) return false;
    if (!idle_.empty()) {
      w = idle_.back();
      idle_.pop_back();
      w->job = std::move(job);
    } else if (queue_.size() < capacity_) {
      queue_.push_back(std::move(job));
    } else {
      return false;
    }
  }
  if (w) wake(w->woken);
  return true;
}

void WorkerPool::Shutdown() {
  std::vector<Worker*> sleeping;
  std::vector<std::unique_ptr<Worker>> workers;
  {
    std::lock_guard lock(mu_);
    closed_ = true;
    sleeping.swap(idle_);
    workers.swap(workers_);
  }
  for (Worker* w : sleeping) wake(w->woken);
  for (auto& w : workers) {
    if (w->thread.joinable()) w->thread.join();
  }
  reap();
}

void WorkerPool::work(Worker& self) {
  for (;;) {
    std::function<void()> job;
    {
      std::lock_guard lock(mu_);
      if (!queue_.empty()) {
        job = std::move(queue_.front());
        queue_.pop_front();
      } else if (closed_) {
        return;
      } else if (live_ - blocked_ > base_) {
        // A worker in the stead of one that waited, no longer needed.
        --live_;
        for (auto it = workers_.begin(); it != workers_.end(); ++it) {
          if (it->get() == &self) {
            ended_.push_back(std::move(*it));
            workers_.erase(it);
            break;
          }
        }
        return;
      } else {
        self.woken.store(0, std::memory_order_relaxed);
        idle_.push_back(&self);
      }
    }
    if (!job) {
      waitWoken(self.woken);
      // Written before the wake, and no one else touches it until this worker is idle
      // again.
      job = std::move(self.job);
      self.job = nullptr;
    }
    if (job) runGuarded(job);  // none: woken by Shutdown, which the next round sees
  }
}

void TaskGroup::Spawn(std::function<void()> task) {
  std::unique_lock lock(mu_);
  finished_.wait(lock, [this] { return running_ < maxRunning_; });
  // Reap finished tasks first, so a long session does not pile up thread handles.
  for (auto it = tasks_.begin(); it != tasks_.end();) {
    if (it->done) {
      it->thread.join();
      it = tasks_.erase(it);
    } else {
      ++it;
    }
  }
  auto& slot = tasks_.emplace_back();
  try {
    slot.thread = std::thread([this, &slot, task = std::move(task)]() mutable {
      runGuarded(task);
      std::lock_guard lock(mu_);
      slot.done = true;
      --running_;
      finished_.notify_all();
    });
  } catch (...) {
    tasks_.pop_back();
    throw;
  }
  ++running_;
}

void TaskGroup::Wait() {
  std::list<Task> tasks;
  {
    std::lock_guard lock(mu_);
    tasks.swap(tasks_);
  }
  for (auto& t : tasks) t.thread.join();
}

}  // namespace mcp
