#include "mcp/worker_pool.h"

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

}  // namespace

WorkerPool::WorkerPool(size_t workers, size_t queueCapacity) : capacity_(queueCapacity) {
  threads_.reserve(workers);
  for (size_t i = 0; i < workers; ++i) threads_.emplace_back([this] { work(); });
}

WorkerPool::~WorkerPool() {
  Shutdown();
}

bool WorkerPool::TrySubmit(std::function<void()>& job) {
  {
    std::lock_guard lock(mu_);
    if (closed_ || queue_.size() >= capacity_) return false;
    queue_.push_back(std::move(job));
  }
  cv_.notify_one();
  return true;
}

void WorkerPool::Shutdown() {
  {
    std::lock_guard lock(mu_);
    closed_ = true;
  }
  cv_.notify_all();
  for (auto& t : threads_) {
    if (t.joinable()) t.join();
  }
}

void WorkerPool::work() {
  for (;;) {
    std::function<void()> job;
    {
      std::unique_lock lock(mu_);
      cv_.wait(lock, [this] { return closed_ || !queue_.empty(); });
      if (queue_.empty()) return;
      job = std::move(queue_.front());
      queue_.pop_front();
    }
    runGuarded(job);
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
