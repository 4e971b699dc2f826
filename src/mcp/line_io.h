// The byte seam of the MCP layer: reading newline-framed messages from one file
// descriptor and writing whole lines to another, both interruptible through a stop pipe.
//
// A StopPipe turns "stop now" (a cancelled context, a fatal write error) into a readable
// file descriptor, so that poll() can wait on input or output and on the stop at once.
// Once signalled it stays readable for good.
//
// Threads: a LineReader belongs to one thread (the reader). A LineWriter is shared by
// every thread that answers; Write serialises whole lines under its own lock. A
// StopPipe may be signalled from any thread, including context callbacks.
#pragma once

#include <cstddef>
#include <memory>
#include <mutex>
#include <optional>
#include <string>
#include <string_view>

#include "utilz/error.h"

namespace mcp {

class StopPipe {
 public:
  // Fails only when the process is out of file descriptors.
  static utilz::Result<std::shared_ptr<StopPipe>> Make();
  ~StopPipe();
  StopPipe(const StopPipe&) = delete;
  StopPipe& operator=(const StopPipe&) = delete;

  // Idempotent and async-signal-safe.
  void Signal();
  int ReadFd() const { return fds_[0]; }

 private:
  StopPipe() = default;
  int fds_[2] = {-1, -1};
};

class LineReader {
 public:
  enum class Event {
    kLine,     // `line` holds one message, without its "\n" and a trailing "\r"
    kTooLong,  // a line longer than the limit was read and thrown away
    kEnd,      // end of input; a last line without "\n" has been delivered before
    kStopped,  // the stop pipe was signalled
  };

  // `maxLine` bounds the bytes kept for one line; the buffer never grows far beyond it,
  // because a longer line is discarded as it streams in.
  LineReader(int fd, int stopFd, size_t maxLine);

  // `line` stays valid until the next call. Errors are read failures.
  utilz::Result<Event> Next(std::string_view& line);

 private:
  utilz::Status fill();

  int fd_;
  int stopFd_;
  size_t maxLine_;
  std::string buf_;
  size_t start_ = 0;  // first byte of the current line
  size_t scan_ = 0;   // bytes before this were searched for "\n" already
  bool discarding_ = false;
  bool eof_ = false;
  bool stopped_ = false;
};

class LineWriter {
 public:
  LineWriter(int fd, int stopFd) : fd_(fd), stopFd_(stopFd) {}

  // Writes `line` followed by "\n" as one unit (the newline is appended in place, so
  // callers move their text in). After the first failure every later write fails at
  // once with the same error. A stop while blocked gives ErrCanceled().
  utilz::Status WriteLine(std::string line);

 private:
  utilz::Status writeAll(std::string_view data);

  int fd_;
  int stopFd_;
  std::mutex mu_;
  std::optional<utilz::Error> failed_;
  bool tryFirst_ = true;  // whether a write that must not block is worth trying first
};

}  // namespace mcp
