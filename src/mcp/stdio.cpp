/*
 * Serves a Server over a pair of file descriptors, one line per message: a LineReader passes each
 * input line to a Session, which replies through a LineWriter. The reader and writer also watch a
 * StopPipe that the context's done callback signals, so cancellation can wake them; after the
 * session closes, any errors are reported in a fixed order.
 */
#include "mcp/stdio.h"

#include <csignal>
#include <mutex>

#include "mcp/line_io.h"
#include "mcp/session.h"
#include "utilz/format.h"

namespace mcp {

utilz::Status Listen(Server& srv, const utilz::Context& ctx, int inFd, int outFd,
                     const StdioOptions& opts) {
  // SIGPIPE is ignored process-wide, once, so writing to a closed output returns an error instead
  // of killing the process.
  static std::once_flag sigpipe;
  std::call_once(sigpipe, [] { std::signal(SIGPIPE, SIG_IGN); });

  ErrorLogger log = opts.errorLogger ? opts.errorLogger : NewLineLogger("mcp: ");
  auto made = StopPipe::Make();
  if (!made) {
    log(utilz::Format("Error reading input: %v", made.error()));
    return utilz::Fail(made.error());
  }
  std::shared_ptr<StopPipe> stop = *made;
  // The callback keeps its own reference: it may run on a cancelling thread after Listen
  // has returned.
  const uint64_t registration = ctx.OnDone([stop] { stop->Signal(); });

  LineWriter lines(outFd, stop->ReadFd());
  LineOutput out(lines);
  LineReader in(inFd, stop->ReadFd(), kMaxMessageBytes);
  std::optional<utilz::Error> readErr;
  bool stopped = false;
  Session session(srv, ctx, out, stop, log);
  for (bool reading = true; reading;) {
    std::string_view line;
    auto ev = in.Next(line);
    if (!ev) {
      readErr = ev.error();
      break;
    }
    switch (*ev) {
      case LineReader::Event::kLine:
        session.HandleLine(line);
        break;
      case LineReader::Event::kTooLong:
        session.HandleTooLong(kMaxMessageBytes);
        break;
      case LineReader::Event::kEnd:
        reading = false;
        break;
      case LineReader::Event::kStopped:
        stopped = true;
        reading = false;
        break;
    }
  }
  session.Close();
  ctx.Unregister(registration);

  // A write error takes precedence over a read error, and a stop fails only if the context reports
  // an error.
  if (auto err = session.WriteError()) {
    log(utilz::Format("Error handling message: %v", *err));
    return utilz::Fail(*err);
  }
  if (readErr) {
    log(utilz::Format("Error reading input: %v", *readErr));
    return utilz::Fail(*readErr);
  }
  if (stopped) {
    if (auto err = ctx.Err()) return utilz::Fail(*err);
  }
  return {};
}

utilz::Status ServeStdio(Server& srv, const utilz::Context& ctx, const StdioOptions& opts) {
  // Descriptors 0 and 1 are standard input and standard output.
  return Listen(srv, ctx, 0, 1, opts);
}

}  // namespace mcp
