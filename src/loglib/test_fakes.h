// Fakes for the logger's two I/O seams, shared by the loglib tests.
#pragma once

#include <atomic>
#include <chrono>
#include <condition_variable>
#include <cstddef>
#include <mutex>
#include <string>
#include <thread>
#include <utility>
#include <vector>

#include "loglib/writers.h"

namespace loglib::testing {

// What both fakes share: a gate that can hold writes until released, a count of writes
// started, an optional delay per write, and the list of what was written.
class gatedLog {
 public:
  // Writes started from now on wait until release().
  void hold() {
    std::lock_guard lk(mu_);
    held_ = true;
  }
  void release() {
    std::lock_guard lk(mu_);
    held_ = false;
    cv_.notify_all();
  }
  void setDelay(std::chrono::milliseconds d) {
    std::lock_guard lk(mu_);
    delay_ = d;
  }
  // Waits until `n` writes have started; false after `timeout`.
  bool waitForStarted(size_t n, std::chrono::milliseconds timeout = std::chrono::seconds(5)) {
    std::unique_lock lk(mu_);
    return cv_.wait_for(lk, timeout, [&] { return started_ >= n; });
  }
  std::vector<std::string> written() const {
    std::lock_guard lk(mu_);
    return written_;
  }

 protected:
  void record(std::string_view s) {
    std::chrono::milliseconds delay;
    {
      std::unique_lock lk(mu_);
      ++started_;
      cv_.notify_all();
      cv_.wait(lk, [&] { return !held_; });
      delay = delay_;
    }
    if (delay.count() > 0) std::this_thread::sleep_for(delay);
    std::lock_guard lk(mu_);
    written_.emplace_back(s);
  }

 private:
  mutable std::mutex mu_;
  std::condition_variable cv_;
  bool held_ = false;
  std::chrono::milliseconds delay_{0};
  size_t started_ = 0;
  std::vector<std::string> written_;
};

// A LineWriter that keeps the lines in memory.
class captureLines final : public LineWriter, public gatedLog {
 public:
  utilz::Status WriteLine(std::string_view line) override {
    record(line);
    return {};
  }
};

// A LevelWriter that keeps the records, and answers the n-th write with results[n]
// (success beyond the list).
class fakeLevelWriter : public LevelWriter, public gatedLog {
 public:
  explicit fakeLevelWriter(std::vector<utilz::Status> results = {})
      : results_(std::move(results)) {}

  utilz::Status WriteLevel(Severity, std::string_view record) override {
    this->record(record);
    std::lock_guard lk(resMu_);
    const size_t n = calls_++;
    return n < results_.size() ? results_[n] : utilz::Status();
  }

 private:
  std::mutex resMu_;
  std::vector<utilz::Status> results_;
  size_t calls_ = 0;
};

// A fakeLevelWriter that is also a Closer.
class closingLevelWriter final : public fakeLevelWriter, public Closer {
 public:
  closingLevelWriter(std::vector<utilz::Status> results, utilz::Status closeResult)
      : fakeLevelWriter(std::move(results)), closeResult_(std::move(closeResult)) {}
  utilz::Status Close() override { return closeResult_; }

 private:
  utilz::Status closeResult_;
};

// A fakeLevelWriter that is also an Interrupter: an interrupt lets the held write end.
class interruptibleLevelWriter final : public fakeLevelWriter, public Interrupter {
 public:
  void Interrupt() override {
    interrupts_.fetch_add(1);
    release();
  }
  int interrupts() const { return interrupts_.load(); }

 private:
  std::atomic<int> interrupts_{0};
};

}  // namespace loglib::testing
