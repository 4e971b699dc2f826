// The I/O seams of the logger: what the asynchronous writer hands records to, and
// where finished console lines go. Tests replace either one with a fake; production
// uses the console formatter over standard error.
//
// Optional abilities are separate interfaces that a writer may also implement, found
// by dynamic_cast, so a writer without them needs no stub.
#pragma once

#include <string_view>

#include "loglib/severity.h"
#include "utilz/error.h"

namespace loglib {

// Takes one encoded record (see record.h) with its severity at a time. Only the
// asynchronous writer's thread calls WriteLevel, so implementations need no lock for
// it.
class LevelWriter {
 public:
  virtual ~LevelWriter() = default;
  virtual utilz::Status WriteLevel(Severity level, std::string_view record) = 0;
};

// Takes one finished line, newline included, and writes all of it or fails.
class LineWriter {
 public:
  virtual ~LineWriter() = default;
  virtual utilz::Status WriteLine(std::string_view line) = 0;
};

// A writer that owns its destination and must release it once nothing more will be
// written. Called after the last WriteLevel has returned.
class Closer {
 public:
  virtual ~Closer() = default;
  virtual utilz::Status Close() = 0;
};

// A writer that can abandon a write in progress, called from a thread other than the
// one writing.
class Interrupter {
 public:
  virtual ~Interrupter() = default;
  virtual void Interrupt() = 0;
};

}  // namespace loglib
