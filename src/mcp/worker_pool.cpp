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

WorkerPool::WorkerPool(size_t workers, size_t queueCapacity) : capacity_(queueCapacity) {
  workers_.reserve(workers);
  for (size_t i = 0; i < workers; ++i) {
    auto& w = *workers_.emplace_back(std::make_unique<Worker>());
    w.thread = std::thread([this, &w] { work(w); });
  }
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
  {
    std::lock_guard lock(mu_);
    closed_ = true;
    sleeping.swap(idle_);
  }
  for (Worker* w : sleeping) wake(w->woken);
  for (auto& w : workers_) {
    if (w->thread.joinable()) w->thread.join();
  }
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
