/*
 * Implements Logger with one class that holds the settings, a closed flag and the current
 * AsyncWriter behind a reader/writer lock. Entry creation, Flush and WriteVerbatim copy the writer
 * out under the shared lock and then work without it. Close and Reconfigure hold the lock
 * exclusively while they retire or replace the writer. New builds an empty logger and runs
 * Reconfigure once, so the first writer is built by the same path that later replaces it.
 */
#include "loglib/loglib.h"

#include <atomic>
#include <shared_mutex>

#include "loglib/async_writer.h"
#include "loglib/borrowed_writer.h"
#include "loglib/console.h"
#include "loglib/record.h"
#include "utilz/format.h"

namespace loglib {
namespace {

class logger final : public Logger {
 public:
  explicit logger(std::string name) { settings_.name = std::move(name); }
  ~logger() override { Close(); }

  void Close() override {
    std::unique_lock lk(mu_);
    if (closed_) return;
    closed_ = true;
    // The retired writer stays in writer_; closed_ alone is what makes entry, Flush and
    // WriteVerbatim turn away.
    if (writer_) writer_->retire(kStallInterval);
  }

  LogEntry Dbg() override { return entry(Severity::Debug); }
  LogEntry Err() override { return entry(Severity::Error); }

  utilz::Status Flush() override {
    std::shared_ptr<AsyncWriter> w;
    {
      std::shared_lock lk(mu_);
      if (closed_ || !writer_) return {};
      // Copying the shared pointer lets the wait below run without the lock, so other threads can
      // still create entries while a slow destination drains.
      w = writer_;
    }
    if (!w->flushUnlessStalled(kStallInterval))
      return utilz::Fail("loglib: log destination stalled");
    return {};
  }

  LogEntry Inf() override { return entry(Severity::Info); }

  utilz::Status Reconfigure(std::vector<LoggerOption> options) override {
    std::unique_lock lk(mu_);
    Settings next = settings_;
    for (const auto& opt : options) {
      if (opt) opt(next);
    }
    // The new writer is built before the old one is touched, so a failure in validation or
    // building returns with settings, writer and closed flag unchanged.
    if (auto st = validateSettings(next); !st) return st;
    auto built = buildWriter(next);
    if (!built) return std::unexpected(built.error());

    // A closed logger's writer was retired by Close already.
    std::shared_ptr<AsyncWriter> old = closed_ ? nullptr : std::move(writer_);
    // Flushing while the lock is held exclusively means no new entry can be created for the old
    // writer meanwhile; flushed tells closeWatched whether that flush gave up.
    const bool flushed = old ? old->flushUnlessStalled(kStallInterval) : true;
    settings_ = std::move(next);
    writer_ = std::move(*built);
    // Reconfigure also reopens a logger that was closed.
    closed_ = false;
    if (old) {
      if (const uint64_t dropped = old->closeWatched(kStallInterval, flushed); dropped > 0) {
        // Built directly rather than through entry, which would take mu_ shared while this thread
        // holds it exclusively; it also skips the threshold, so the warning appears even at
        // threshold error.
        LogEntry(writer_, Severity::Warning, settings_.name)
            .Svc("loglib")
            .Num("droppedLines", dropped)
            .Comment(
                "the previous log destination stopped accepting lines and was abandoned with "
                "lines still queued; those lines were dropped")
            .Write();
      }
    }
    return {};
  }

  LogEntry Sev(Severity s) override { return entry(s); }
  LogEntry Trc() override { return entry(Severity::Trace); }
  LogEntry Wrn() override { return entry(Severity::Warning); }

  void WriteVerbatim(std::string_view line) override {
    std::string rec;
    verbatimRecord(rec, line);
    // Starts past the first sizeof(int64_t) bytes, leaving them as verbatimRecord wrote them; from
    // there "a\nb\r" becomes "a b ".
    for (size_t i = sizeof(int64_t); i < rec.size(); ++i) {
      if (rec[i] == '\n' || rec[i] == '\r') rec[i] = ' ';
    }
    std::shared_ptr<AsyncWriter> w;
    {
      std::shared_lock lk(mu_);
      if (closed_ || !writer_) return;
      w = writer_;
    }
    // The caller may be a reader that must not wait for long on a standard error that
    // nobody reads: a line that finds no room within a stall interval is dropped, and
    // after the second such stall every later one at once.
    if (verbatimStalls_.load() >= 2) return;
    if (!w->WriteEntryUntil(Severity::Error, rec, SteadyClock::now() + kStallInterval)) {
      ++verbatimStalls_;
    }
  }

 private:
  // A closed logger hands out dropping entries: their lines would be lost anyway, and
  // this keeps them from waiting on a writer whose destination has stopped.
  LogEntry entry(Severity s) {
    std::shared_lock lk(mu_);
    if (closed_ || !writer_ || s < settings_.threshold) return LogEntry();
    return LogEntry(writer_, s, settings_.name);
  }

  // A destination value other than the console, such as one made by casting an int, falls out of
  // the switch and fails with its number.
  static utilz::Result<std::shared_ptr<AsyncWriter>> buildWriter(const Settings& s) {
    switch (s.destination) {
      case Destination::StderrConsole: {
        std::shared_ptr<LineWriter> out = s.lineWriter;
        if (!out) out = std::make_shared<BorrowedWriter>(STDERR_FILENO);
        auto console = std::make_shared<ConsoleWriter>(
            std::move(out),
            ConsoleOptions{.threshold = s.threshold, .color = s.color, .localTime = s.localTime});
        return std::make_shared<AsyncWriter>(std::move(console), static_cast<size_t>(s.queueSize),
                                             /*discardOnFull=*/false);
      }
    }
    return utilz::Fail(utilz::Format("loglib: log destination %d is not supported",
                                     static_cast<int>(s.destination)));
  }

  std::shared_mutex mu_;
  Settings settings_;
  bool closed_ = false;
  std::shared_ptr<AsyncWriter> writer_;
  std::atomic<int> verbatimStalls_{0};
};

}  // namespace

utilz::Result<std::unique_ptr<Logger>> New(std::string_view name,
                                           std::vector<LoggerOption> options) {
  std::string clean = sanitizeName(name);
  if (clean.empty()) clean = "log";
  auto l = std::make_unique<logger>(std::move(clean));
  if (auto st = l->Reconfigure(std::move(options)); !st) return std::unexpected(st.error());
  return l;
}

}  // namespace loglib
