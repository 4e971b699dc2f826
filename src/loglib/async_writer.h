// AsyncWriter: the queue and the one thread between the callers that log and the line
// writer that formats and writes. Its design answers one question: what happens at
// shutdown when the destination has stopped accepting lines (standard error being a
// pipe that nobody reads). Closing flushes what is queued as long as the writer thread
// keeps making progress, and gives up, counting the records it throws away, once the
// thread has taken nothing from the queue for a whole stall interval. A destination
// that has stopped costs at most two stall intervals; a slow one still gets every line.
//
// Process-exit safety: the writer thread and the closing thread that closeWatched
// starts are detached and keep the shared state alive themselves, so a thread blocked
// for good in a write can neither hang the exit nor be destroyed while joinable.
//
// Thread-safety: every operation may be called from any thread. Only the writer thread
// calls the line writer's WriteLevel; only Close calls its Close, after that thread has
// ended. Senders and the flush hold the lifecycle lock shared and Close holds it
// exclusively, so the queue is never closed under a sender.
#pragma once

#include <chrono>
#include <cstddef>
#include <cstdint>
#include <memory>
#include <optional>
#include <string_view>

#include "loglib/queue.h"
#include "loglib/severity.h"
#include "loglib/writers.h"
#include "utilz/error.h"

namespace loglib {

// How long the writer thread may go without taking a single item before the watchers
// decide the destination has stopped. Three seconds outlasts any hiccup of a terminal
// or a pipe that is being read, and keeps a shutdown against a dead one to about six.
inline constexpr std::chrono::milliseconds kStallInterval{3000};

// "loglib: async writer is closed" and "async writer is full", comparable with
// Error::Is.
const utilz::Error& ErrAsyncWriterClosed();
const utilz::Error& ErrAsyncWriterFull();

// Buffers above this capacity are not kept for reuse, so one huge line does not keep a
// huge buffer alive.
inline constexpr size_t kMaxPooledCapacity = 64 * 1024;

class AsyncWriter {
 public:
  // `channelSize` is the queue's capacity in records; zero means no buffering, each
  // hand-over waiting until the writer thread takes the record, so lines keep the order
  // of their senders. With `discardOnFull`, a record that finds the queue full is
  // refused instead of waiting. Nothing starts until the first operation.
  AsyncWriter(std::shared_ptr<LevelWriter> writer, size_t channelSize, bool discardOnFull = false);
  // Never waits: a writer its owner did not close is closed in the background.
  ~AsyncWriter();
  AsyncWriter(const AsyncWriter&) = delete;
  AsyncWriter& operator=(const AsyncWriter&) = delete;

  // Queues a copy of the record; returns its size. Fails with ErrAsyncWriterClosed
  // after Close, and with ErrAsyncWriterFull when discarding on a full queue; neither
  // refusal counts as dropped.
  utilz::Result<size_t> WriteEntry(Severity level, std::string_view record);
  // WriteEntry that waits for room at most until `deadline`, then refuses the record
  // (ErrAsyncWriterFull), for a caller that must not block on a stalled destination.
  utilz::Result<size_t> WriteEntryUntil(Severity level, std::string_view record,
                                        SteadyClock::time_point deadline);
  // WriteEntry with severity info.
  utilz::Result<size_t> Write(std::string_view record);

  // Closes the queue, waits for the writer thread to write what is queued and end,
  // then closes the line writer if it is a Closer. The result is the error of the last
  // record written (none if it succeeded or nothing was written), replaced by the line
  // writer's close error if there is one. Done once: every call returns the first
  // result, and a call made while the first is still running waits for it.
  utilz::Status Close();

  // True once everything queued before the call has been handled, or when the writer
  // is already closed; false when the writer thread took nothing for a whole interval.
  bool flushUnlessStalled(SteadyClock::duration interval);
  // Closes on a background thread and waits while the writer thread makes progress.
  // When it stalls: the first time the writer is abandoned, the next time (or the first
  // time, if `flushed` is false and it was abandoned at once) the wait is given up and
  // the closing thread left to finish whenever the destination lets it. Returns the
  // records dropped so far.
  uint64_t closeWatched(SteadyClock::duration interval, bool flushed);
  // closeWatched(interval, flushUnlessStalled(interval)): what the logger's Close does.
  uint64_t retire(SteadyClock::duration interval);
  // From now on queued records are counted as dropped instead of written, and a line
  // writer that is an Interrupter is told to abandon its current write. Never undone.
  void abandon();

  // Items the writer thread has finished with (records and flush markers).
  uint64_t consumed() const;
  // Records thrown away because the writer was abandoned.
  uint64_t dropped() const;
  // Idle items held for reuse.
  size_t pooled() const;

 private:
  // Without a deadline: waits, or refuses at once when discarding on a full queue.
  utilz::Result<size_t> enqueue(Severity level, std::string_view record,
                                std::optional<SteadyClock::time_point> deadline);
  struct state;
  std::shared_ptr<state> s_;
};

}  // namespace loglib
