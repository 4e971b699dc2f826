// loglib: leveled, structured log lines on standard error.
//
// A caller asks the Logger for an entry of a severity, chains named fields onto it and
// writes it:
//
//   log->Inf().Svc("bv-mcp").Fn("run").Num("tools", 12).Comment("serving MCP over stdio").Write();
//
// An entry below the threshold costs next to nothing. Above it, the caller only builds
// a compact record and hands it to the asynchronous writer (async_writer.h), whose one
// thread formats the console line (console.h) and writes it whole to standard error,
// so lines never interleave and a slow standard error never holds callers up for long.
// Nothing goes to standard output, which belongs to the MCP protocol.
//
// Owns: its settings and its AsyncWriter. Calls: the line writer of its destination
// only, standard error in production (Settings::lineWriter replaces it in tests).
// Threads: any thread may create and write entries. Entry creation takes the logger's
// reader/writer lock shared; Close and Reconfigure take it exclusively; writing an
// entry takes no logger lock.
#pragma once

#include <memory>
#include <string_view>
#include <vector>

#include "loglib/entry.h"
#include "loglib/options.h"
#include "loglib/severity.h"
#include "utilz/error.h"

namespace loglib {

class Logger {
 public:
  virtual ~Logger() = default;

  // Flushes what is queued unless the destination has taken nothing for
  // kStallInterval, then closes the writer; returns after about two stall intervals at
  // most (six seconds with standard error blocked for good), at once when everything
  // has been written. Entries written afterwards are lost without notice. A second
  // call does nothing.
  virtual void Close() = 0;
  virtual LogEntry Dbg() = 0;
  virtual LogEntry Err() = 0;
  // Waits until every line handed over so far has been written; fails with
  // "loglib: log destination stalled" when the destination took nothing for
  // kStallInterval.
  virtual utilz::Status Flush() = 0;
  virtual LogEntry Inf() = 0;
  // Applies the options to a copy of the settings and validates it; on failure the
  // logger keeps its settings. Otherwise a new writer takes over and the previous one
  // is flushed and retired; lines it had to drop are reported by a warning line.
  virtual utilz::Status Reconfigure(std::vector<LoggerOption> options) = 0;
  virtual LogEntry Sev(Severity s) = 0;
  virtual LogEntry Trc() = 0;
  virtual LogEntry Wrn() = 0;
  // Writes `line` and a newline as they are, whatever the threshold, after the entries
  // written before it: for a component that reports in a line format of its own (the
  // MCP layer's error lines), so that standard error keeps one writer and lines never
  // interleave. Line breaks inside `line` become blanks. Waits at most kStallInterval for
  // room (a standard error nobody reads); then the line is dropped, and after the second
  // such stall every later line at once. Lost after Close.
  virtual void WriteVerbatim(std::string_view line) = 0;
};

// A logger named by the sanitised `name` ("log" when nothing is left of it), writing to
// the standard-error console at threshold info, then configured with `options`. Fails
// with the validation error of the options.
utilz::Result<std::unique_ptr<Logger>> New(std::string_view name,
                                           std::vector<LoggerOption> options = {});

}  // namespace loglib
