// The MCP layer's error reports: short lines for a person, never on the protocol
// channel. The line logger writes each report as one whole line, prefix first, under a
// lock, so lines from several threads never mix.
//
// Some reports are written on the reader thread, so a destination nobody reads must not
// hold it: a line that cannot be written within the stall interval is dropped, and after
// the second such stall the logger drops every later line at once.
//
// Thread-safety: the returned logger may be called from any thread.
#pragma once

#include <chrono>
#include <functional>
#include <string>
#include <string_view>

namespace mcp {

// One report per call, without a trailing newline.
using ErrorLogger = std::function<void(std::string_view)>;

// Writes prefix + report + "\n" to `fd`, with no date or time. Line breaks inside a
// report become spaces so that one report stays one line.
ErrorLogger NewLineLogger(std::string prefix, int fd = 2,
                          std::chrono::milliseconds stall = std::chrono::seconds(3));

}  // namespace mcp
