// A LineWriter over a file descriptor that someone else owns (standard error in
// production). It deliberately has no close operation: closing the logger must never
// close standard error, which the rest of the process still writes to.
//
// Thread-safety: WriteLine may be called from one thread at a time.
#pragma once

#include <unistd.h>

#include "loglib/writers.h"

namespace loglib {

class BorrowedWriter final : public LineWriter {
 public:
  explicit BorrowedWriter(int fd = STDERR_FILENO) : fd_(fd) {}

  // Writes the whole line, in one write(2) when the descriptor takes it, otherwise
  // continuing after partial writes and interrupted calls. A descriptor set
  // non-blocking by another process is waited on rather than treated as a failure.
  utilz::Status WriteLine(std::string_view line) override;

 private:
  const int fd_;
};

}  // namespace loglib
