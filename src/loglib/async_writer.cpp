#include "loglib/async_writer.h"

#include <atomic>
#include <exception>
#include <mutex>
#include <shared_mutex>
#include <string>
#include <thread>
#include <vector>

namespace loglib {
namespace {

// One queued item: a record, or a flush marker when `done` is set.
struct asyncWriterItem {
  Severity level = Severity::Info;
  std::string buf;
  std::shared_ptr<oneShot<>> done;
};
using itemPtr = std::unique_ptr<asyncWriterItem>;

// Recycles records and their buffers, so a steady stream of lines allocates next to
// nothing. Bounded, so a burst into a large queue does not leave thousands of idle
// buffers behind.
class itemPool {
 public:
  static constexpr size_t kMaxIdle = 256;

  itemPtr get() {
    {
      std::lock_guard lk(mu_);
      if (!free_.empty()) {
        itemPtr it = std::move(free_.back());
        free_.pop_back();
        return it;
      }
    }
    return std::make_unique<asyncWriterItem>();
  }

  void put(itemPtr it) {
    if (it->buf.capacity() > kMaxPooledCapacity) return;
    it->buf.clear();
    std::lock_guard lk(mu_);
    if (free_.size() < kMaxIdle) free_.push_back(std::move(it));
  }

  size_t size() const {
    std::lock_guard lk(mu_);
    return free_.size();
  }

 private:
  mutable std::mutex mu_;
  std::vector<itemPtr> free_;
};

// Decides whether the writer thread has stalled: it has, when it finished not a single
// item between two looks one interval apart. A thread that takes even one item per
// interval is never stalled, however long the queue.
class progressWatch {
 public:
  progressWatch(const std::atomic<uint64_t>& consumed, SteadyClock::duration interval)
      : consumed_(consumed),
        interval_(interval),
        seen_(consumed.load()),
        deadline_(SteadyClock::now() + interval) {}

  SteadyClock::time_point deadline() const { return deadline_; }

  // Called when the deadline has passed; starts the next interval.
  bool stalled() {
    const uint64_t now = consumed_.load();
    const bool same = now == seen_;
    seen_ = now;
    deadline_ = SteadyClock::now() + interval_;
    return same;
  }

 private:
  const std::atomic<uint64_t>& consumed_;
  const SteadyClock::duration interval_;
  uint64_t seen_;
  SteadyClock::time_point deadline_;
};

}  // namespace

const utilz::Error& ErrAsyncWriterClosed() {
  static const utilz::Error err("loglib: async writer is closed");
  return err;
}

const utilz::Error& ErrAsyncWriterFull() {
  static const utilz::Error err("async writer is full");
  return err;
}

// Everything the detached threads touch lives here, owned jointly by the AsyncWriter
// and those threads.
struct AsyncWriter::state : std::enable_shared_from_this<state> {
  state(std::shared_ptr<LevelWriter> w, size_t n, bool d)
      : writer(std::move(w)),
        closer(dynamic_cast<Closer*>(writer.get())),
        interrupter(dynamic_cast<Interrupter*>(writer.get())),
        channelSize(n),
        discardOnFull(d) {}

  const std::shared_ptr<LevelWriter> writer;
  Closer* const closer;
  Interrupter* const interrupter;
  const size_t channelSize;
  const bool discardOnFull;

  std::once_flag once;
  std::atomic<bool> started{false};
  std::unique_ptr<boundedQueue<itemPtr>> ch;
  // The writer thread's last write result, sent as it ends.
  std::unique_ptr<oneShot<utilz::Status>> chClose;

  std::once_flag closeOnce;
  std::atomic<bool> closeStarted{false};
  utilz::Status closeErr;

  std::shared_mutex lifecycle;
  bool closed = false;  // guarded by lifecycle

  std::atomic<uint64_t> consumed{0};
  std::atomic<bool> discard{false};
  std::atomic<uint64_t> dropped{0};

  itemPool pool;

  void init() {
    std::call_once(once, [this] {
      ch = std::make_unique<boundedQueue<itemPtr>>(channelSize);
      chClose = std::make_unique<oneShot<utilz::Status>>();
      std::thread([self = shared_from_this()] { self->writeLoop(); }).detach();
      started = true;
    });
  }

  void writeLoop() {
    utilz::Status last;
    while (auto next = ch->receive()) {
      itemPtr it = std::move(*next);
      if (it->done) {
        it->done->fire();
      } else {
        if (discard.load()) {
          dropped.fetch_add(1);
        } else {
          last = writeOne(*it);
        }
        pool.put(std::move(it));
      }
      consumed.fetch_add(1);
    }
    chClose->fire(std::move(last));
  }

  // An exception escaping a detached thread would end the process; a failing line
  // writer must only lose its line.
  utilz::Status writeOne(const asyncWriterItem& it) {
    try {
      return writer->WriteLevel(it.level, it.buf);
    } catch (const std::exception& e) {
      return utilz::Fail(std::string("loglib: line writer failed: ") + e.what());
    } catch (...) {
      return utilz::Fail("loglib: line writer failed");
    }
  }

  utilz::Status close() {
    std::call_once(closeOnce, [this] {
      closeStarted = true;
      init();
      {
        std::unique_lock lk(lifecycle);
        closed = true;
        ch->close();
      }
      utilz::Status result = chClose->wait();
      if (closer != nullptr) {
        if (auto st = closer->Close(); !st) result = std::move(st);
      }
      closeErr = std::move(result);
    });
    return closeErr;
  }
};

AsyncWriter::AsyncWriter(std::shared_ptr<LevelWriter> writer, size_t channelSize,
                         bool discardOnFull)
    : s_(std::make_shared<state>(std::move(writer), channelSize, discardOnFull)) {}

AsyncWriter::~AsyncWriter() {
  // Without this the writer thread would wait for records forever; closing on a
  // detached thread lets it drain and end without tying the destructor to a
  // destination that may never return.
  if (s_->started && !s_->closeStarted) std::thread([s = s_] { s->close(); }).detach();
}

utilz::Result<size_t> AsyncWriter::WriteEntry(Severity level, std::string_view record) {
  return enqueue(level, record, std::nullopt);
}

utilz::Result<size_t> AsyncWriter::WriteEntryUntil(Severity level, std::string_view record,
                                                   SteadyClock::time_point deadline) {
  return enqueue(level, record, deadline);
}

utilz::Result<size_t> AsyncWriter::enqueue(Severity level, std::string_view record,
                                           std::optional<SteadyClock::time_point> deadline) {
  s_->init();
  std::shared_lock lk(s_->lifecycle);
  if (s_->closed) return std::unexpected(ErrAsyncWriterClosed());
  itemPtr it = s_->pool.get();
  it->level = level;
  it->buf.assign(record);
  if (deadline) {
    if (s_->ch->sendUntil(it, *deadline) != sendResult::ok) {
      s_->pool.put(std::move(it));
      return std::unexpected(ErrAsyncWriterFull());
    }
  } else if (s_->discardOnFull) {
    if (s_->ch->trySend(it) != sendResult::ok) {
      s_->pool.put(std::move(it));
      return std::unexpected(ErrAsyncWriterFull());
    }
  } else {
    // Cannot fail: the queue is only closed under the exclusive lifecycle lock.
    s_->ch->send(it);
  }
  return record.size();
}

utilz::Result<size_t> AsyncWriter::Write(std::string_view record) {
  return WriteEntry(Severity::Info, record);
}

utilz::Status AsyncWriter::Close() {
  return s_->close();
}

bool AsyncWriter::flushUnlessStalled(SteadyClock::duration interval) {
  s_->init();
  std::shared_lock lk(s_->lifecycle);
  if (s_->closed) return true;
  auto done = std::make_shared<oneShot<>>();
  itemPtr marker = std::make_unique<asyncWriterItem>();
  marker->done = done;
  progressWatch watch(s_->consumed, interval);
  for (;;) {
    const sendResult r = s_->ch->sendUntil(marker, watch.deadline());
    if (r == sendResult::ok) break;
    if (r == sendResult::closed) return true;
    if (watch.stalled()) return false;
  }
  // The queue is first in first out, so the marker's signal means that every record
  // queued before it has been handled.
  while (!done->waitUntil(watch.deadline())) {
    if (watch.stalled()) return false;
  }
  return true;
}

uint64_t AsyncWriter::closeWatched(SteadyClock::duration interval, bool flushed) {
  s_->init();
  if (!flushed) abandon();
  auto finished = std::make_shared<oneShot<>>();
  std::thread([s = s_, finished] {
    s->close();
    finished->fire();
  }).detach();
  progressWatch watch(s_->consumed, interval);
  while (!finished->waitUntil(watch.deadline())) {
    if (!watch.stalled()) continue;
    if (s_->discard.load()) return s_->dropped.load();
    abandon();
  }
  return s_->dropped.load();
}

uint64_t AsyncWriter::retire(SteadyClock::duration interval) {
  return closeWatched(interval, flushUnlessStalled(interval));
}

void AsyncWriter::abandon() {
  s_->discard.store(true);
  if (s_->interrupter != nullptr) s_->interrupter->Interrupt();
}

uint64_t AsyncWriter::consumed() const {
  return s_->consumed.load();
}
uint64_t AsyncWriter::dropped() const {
  return s_->dropped.load();
}
size_t AsyncWriter::pooled() const {
  return s_->pool.size();
}

}  // namespace loglib
