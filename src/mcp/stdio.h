// Serving MCP over a pair of file descriptors, one JSON-RPC message per line.
//
// Listen reads lines from `inFd` on the calling thread and writes answers to `outFd`;
// nothing else is ever written there. Serving ends
//  - at end of input (a last line without "\n" is still handled): returns success;
//  - when `ctx` is cancelled (a program binds its signals to it): returns the
//    cancellation, promptly even while no input arrives (reading polls a stop pipe);
//  - when reading or writing fails: reports "Error reading input: ..." or "Error
//    handling message: ..." on the error logger and returns that error.
// In every case the context of each call still running is cancelled first, and Listen
// returns only after those calls have finished.
//
// A line longer than kMaxMessageBytes is refused with -32600 while it streams in, so
// memory stays bounded by the limit, not by the line.
//
// SIGPIPE is ignored process-wide on first use: a peer that closes its end must show up
// as a write error, not end the process.
#pragma once

#include <cstddef>

#include "mcp/logger.h"
#include "mcp/server.h"
#include "utilz/context.h"
#include "utilz/error.h"

namespace mcp {

inline constexpr size_t kMaxMessageBytes = 32 << 20;

struct StdioOptions {
  // Where the layer's own failures are reported; empty means NewLineLogger("mcp: ").
  ErrorLogger errorLogger;
};

// Serves on fds 0 and 1 until `ctx` is cancelled (a cancellation error,
// utilz::IsCancellation) or the input ends. The layer binds no signal of its own: the
// program decides what ends serving.
utilz::Status ServeStdio(Server& srv, const utilz::Context& ctx, const StdioOptions& opts);

utilz::Status Listen(Server& srv, const utilz::Context& ctx, int inFd, int outFd,
                     const StdioOptions& opts);

}  // namespace mcp
