// The program's entry point and start-up sequence: configuration, logger, signal
// binding, the MCP server, serving on standard input and output, and the clean-up
// order (signal binding released, then the logger closed). Each stage writes its
// failure line and chooses the exit code. The one other way out is utilz::RandomBytes,
// which ends the process with code 2 when the system's random source fails, since no
// confirmation key may come from anything weaker.
//
// Runs on the main thread; the MCP layer and the logger start their own threads.
#pragma once

#include <functional>
#include <string>
#include <string_view>
#include <vector>

#include "utilz/error.h"

namespace bvmain {

// Exit codes.
inline constexpr int kExitOK = 0;
inline constexpr int kExitFailure = 1;  // the server or the serving channel failed
inline constexpr int kExitUsage = 2;    // configuration or installation unusable

// What `run` takes from the process, so that tests can drive it without one.
struct Process {
  std::vector<std::string> args;  // after the program name
  std::function<std::string(std::string_view)> getenv;
  std::function<utilz::Result<std::string>(const std::string&)> readFile;
};

// The real process environment and file reading.
Process RealProcess(int argc, char** argv);

// Performs the start-up stages and serving; returns the exit code. Everything it
// registers for clean-up has run when it returns.
int run(const Process& proc);

}  // namespace bvmain
