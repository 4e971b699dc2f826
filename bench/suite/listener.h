// The HTTP part of the suite: bv-mcp serving MCP over Streamable HTTP (--listen
// 127.0.0.1:0), with no token of its own, every caller bringing theirs, spoken to in
// plain HTTP/1.1 over keep-alive loopback connections (wire.h). Its figures: one
// session's small read beside the same REST request made directly; 8 sessions over 4
// tokens at once beside 8 direct callers with those tokens; and the memory, threads,
// descriptors and CPU of the program holding 1,000 idle sessions, each with its GET event
// stream open.
#pragma once

#include "phases.h"
#include "report.h"

namespace suite {

// Runs the part against the sandbox of `s` (adding tokens to it) and adds its rows to `t`.
void ListenerPart(const Setup& s, Table& t);

}  // namespace suite
