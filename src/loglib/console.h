// The console formatter: turns encoded records into the human-readable line layout
// and hands each line whole to a LineWriter (standard error in production):
//
//   2026-11-04 15:27:59.123 INF > service="bv-mcp" fn="run" tools=12 comment="..." \n
//
// The timestamp is the record's creation time with milliseconds truncated, in UTC
// unless localTime is set. Text values are Go-quoted, so a value holding a newline
// cannot split a line; numbers and booleans are bare; lists of texts are compact JSON
// arrays. The blank before the newline is where a message text would go; this program
// never sets one.
//
// Thread-safety: a ConsoleWriter is driven by one thread at a time (the asynchronous
// writer's thread); AppendConsoleLine is a pure function.
#pragma once

#include <memory>
#include <string>
#include <string_view>

#include "loglib/severity.h"
#include "loglib/writers.h"
#include "utilz/error.h"

namespace loglib {

struct ConsoleOptions {
  // Records below this severity are skipped.
  Severity threshold = Severity::Trace;
  // Wraps the severity code in ANSI colours; this program never turns it on.
  bool color = false;
  bool localTime = false;
};

// Appends the line for one record to `out`. A malformed record fails with
// "loglib: malformed log record" and leaves `out` as it was.
utilz::Status AppendConsoleLine(std::string& out, Severity level, std::string_view record,
                                const ConsoleOptions& opts = {});

class ConsoleWriter final : public LevelWriter {
 public:
  ConsoleWriter(std::shared_ptr<LineWriter> out, ConsoleOptions opts)
      : out_(std::move(out)), opts_(opts) {}

  utilz::Status WriteLevel(Severity level, std::string_view record) override;

 private:
  std::shared_ptr<LineWriter> out_;
  const ConsoleOptions opts_;
  // Reused for every line, so a steady stream of lines does not allocate.
  std::string line_;
};

}  // namespace loglib
