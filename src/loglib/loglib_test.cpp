/*
 * Exercises the logger end to end. Most tests route lines into memory through capturedLogger,
 * which injects a captureLines writer. The pipe tests put a real file descriptor behind
 * BorrowedWriter to check whole lines under contention and how long Close takes on a blocked
 * destination. Lines are compared after their timestamp, whose shape is checked separately because
 * its value changes from run to run.
 */
#include "loglib/loglib.h"

#include <fcntl.h>
#include <unistd.h>

#include <gtest/gtest.h>

#include <chrono>
#include <cstdint>
#include <functional>
#include <limits>
#include <thread>

#include "loglib/async_writer.h"
#include "loglib/borrowed_writer.h"
#include "loglib/test_fakes.h"

namespace loglib {
namespace {

using namespace std::chrono_literals;
using testing::captureLines;

// 24 is the length of the pattern below: 23 characters of date and time plus the blank that ends
// it.
constexpr size_t kTimestampLen = 24;  // with its blank

// "2026-11-04 15:27:59.123 ": digits where the pattern has 'd'.
bool isTimestamp(std::string_view s) {
  constexpr std::string_view kPattern = "dddd-dd-dd dd:dd:dd.ddd ";
  if (s.size() < kPattern.size()) return false;
  for (size_t i = 0; i < kPattern.size(); ++i) {
    // A 'd' in the pattern accepts any ASCII digit; every other pattern character must match
    // exactly.
    if (kPattern[i] == 'd' ? (s[i] < '0' || s[i] > '9') : s[i] != kPattern[i]) return false;
  }
  return true;
}

// A logger whose lines go to memory.
struct capturedLogger {
  std::shared_ptr<captureLines> lines = std::make_shared<captureLines>();
  std::unique_ptr<Logger> log;

  explicit capturedLogger(std::vector<LoggerOption> opts = {}, std::string_view name = "bv-mcp") {
    // First, so that a test's own line writer takes precedence.
    opts.insert(opts.begin(), OptLineWriter(lines));
    auto l = New(name, std::move(opts));
    if (!l) ADD_FAILURE() << l.error().Text();
    log = std::move(*l);
  }

  // Each line without its timestamp, after checking that the timestamp is well formed.
  std::vector<std::string> tails() {
    // Flushing first makes every line written so far reach captureLines before it is read.
    EXPECT_TRUE(log->Flush().has_value());
    std::vector<std::string> out;
    for (const auto& line : lines->written()) {
      EXPECT_TRUE(isTimestamp(line)) << line;
      out.push_back(line.substr(kTimestampLen));
    }
    return out;
  }
};

TEST(Logger, LineLayoutAndEscaping) {
  // An unscoped enumeration, so Num takes its enum branch and recurses with the underlying
  // integer; blue gives 7.
  enum color { red = 1, blue = 7 };
  struct Case {
    const char* name;
    std::function<void(LogEntry&)> fields;
    std::string want;  // after the timestamp
  };
  const Case cases[] = {
      {"conventional order",
       [](LogEntry& e) {
         e.Svc("bv-mcp")
             .Fn("run")
             .Error(utilz::Error("boom"))
             .Num("tools", 12)
             .Comment("serving MCP over stdio");
       },
       R"(INF > service="bv-mcp" subsystem="bv-mcp" fn="run" error="boom" tools=12 )"
       R"(comment="serving MCP over stdio" )"
       "\n"},
      {"newline, tab and quote in a comment",
       [](LogEntry& e) { e.Comment("line\nbreak\ttab \"quoted\" back\\slash"); },
       R"(INF > service="bv-mcp" comment="line\nbreak\ttab \"quoted\" back\\slash" )"
       "\n"},
      {"comment substitution", [](LogEntry& e) { e.Comment("%s of %d, 100%%", "one", 2); },
       R"(INF > service="bv-mcp" comment="one of 2, 100%" )"
       "\n"},
      {"substitution runs even without arguments", [](LogEntry& e) { e.Comment("100%% done"); },
       R"(INF > service="bv-mcp" comment="100% done" )"
       "\n"},
      {"printable non-ASCII kept", [](LogEntry& e) { e.Str("user", "Jürgen 日本"); },
       R"(INF > service="bv-mcp" user="Jürgen 日本" )"
       "\n"},
      {"control bytes, DEL, invalid UTF-8 and a non-printable character",
       [](LogEntry& e) {
         // The literal is split after \x7f because a hex escape would otherwise swallow the
         // following a; the control byte, DEL, lone 0xff byte and U+200B are escaped while a and z
         // stay.
         e.Str("raw",
               "\x01\x7f"
               "a\xffz\u200b");
       },
       R"(INF > service="bv-mcp" raw="\x01\x7fa\xffz\u200b" )"
       "\n"},
      {"list of texts with quotes",
       [](LogEntry& e) {
         // The empty fourth text still appears as "" inside the array; only an empty list adds
         // nothing.
         e.Strs("names", {"a\"b", "c\\d", "é", ""});
       },
       R"(INF > service="bv-mcp" names=["a\"b","c\\d","é",""] )"
       "\n"},
      {"integer extremes",
       [](LogEntry& e) {
         // int64 min and uint64 max pass through the signed and unsigned branches untouched;
         // int8_t and uint16_t are widened first, giving -5 and 65535.
         e.Num("min", std::numeric_limits<int64_t>::min())
             .Num("max", std::numeric_limits<uint64_t>::max())
             .Num("small", int8_t{-5})
             .Num("port", uint16_t{65535});
       },
       "INF > service=\"bv-mcp\" min=-9223372036854775808 max=18446744073709551615 small=-5 "
       "port=65535 \n"},
      {"floating point in shortest form",
       [](LogEntry& e) { e.Num("d", 0.1).Num("f", 0.1f).Num("big", 1e21).Num("whole", 2.0); },
       R"(INF > service="bv-mcp" d=0.1 f=0.1 big=1e+21 whole=2 )"
       "\n"},
      {"not a number",
       [](LogEntry& e) { e.Num("text", "twelve").Num("flag", true).Num("name", std::string("x")); },
       R"(INF > service="bv-mcp" text="NAN" flag="NAN" name="NAN" )"
       "\n"},
      {"enumeration as its integer", [](LogEntry& e) { e.Num("color", blue); },
       R"(INF > service="bv-mcp" color=7 )"
       "\n"},
      {"booleans bare", [](LogEntry& e) { e.Bool("readOnly", true).Bool("insecure", false); },
       R"(INF > service="bv-mcp" readOnly=true insecure=false )"
       "\n"},
      {"empty error, list and comment add nothing",
       [](LogEntry& e) { e.Error(std::optional<utilz::Error>()).Strs("none", {}).Comment(""); },
       R"(INF > service="bv-mcp" )"
       "\n"},
      {"present optional error",
       [](LogEntry& e) { e.Error(std::optional<utilz::Error>(utilz::Error("wrapped: cause"))); },
       R"(INF > service="bv-mcp" error="wrapped: cause" )"
       "\n"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    // A fresh logger per case, so each case's tails hold exactly its one line.
    capturedLogger cl;
    // The entry is kept in a variable and passed by reference, so the case's chained calls all add
    // to this one record before Write.
    LogEntry e = cl.log->Inf();
    c.fields(e);
    e.Write();
    EXPECT_EQ(cl.tails(), std::vector<std::string>{c.want});
  }
}

TEST(Logger, EachSeverityHasItsCode) {
  // Threshold trace lets every real severity through, so only Severity::None, which sorts below
  // trace, is dropped; Sev(Error) gives the same code as Err.
  capturedLogger cl({OptSeverity(Severity::Trace)});
  cl.log->Trc().Write();
  cl.log->Dbg().Write();
  cl.log->Inf().Write();
  cl.log->Wrn().Write();
  cl.log->Err().Write();
  cl.log->Sev(Severity::Error).Write();
  cl.log->Sev(Severity::None).Write();  // below every threshold
  const std::vector<std::string> want = {
      "TRC > service=\"bv-mcp\" \n", "DBG > service=\"bv-mcp\" \n", "INF > service=\"bv-mcp\" \n",
      "WRN > service=\"bv-mcp\" \n", "ERR > service=\"bv-mcp\" \n", "ERR > service=\"bv-mcp\" \n"};
  EXPECT_EQ(cl.tails(), want);
}

// Counts how often it is turned into text, to tell whether a comment was substituted.
struct countingArg {
  int* conversions;
  // Format turns the argument into text through this conversion, so each substitution raises the
  // count by one.
  operator std::string_view() const {
    ++*conversions;
    return "arg";
  }
};

TEST(Logger, EntriesBelowTheThresholdDoNothing) {
  capturedLogger cl({OptSeverity(Severity::Warning)});
  int conversions = 0;
  LogEntry dropped = cl.log->Inf();
  EXPECT_FALSE(dropped.Recording());
  // The dropping entry returns before calling Format, so the argument is never converted.
  dropped.Str("k", "v").Comment("%s", countingArg{&conversions}).Write();
  EXPECT_EQ(conversions, 0);
  cl.log->Wrn().Comment("%s", countingArg{&conversions}).Write();
  cl.log->Err().Write();
  // Only the warning's comment was substituted, giving one conversion.
  EXPECT_EQ(conversions, 1);
  const std::vector<std::string> want = {"WRN > service=\"bv-mcp\" comment=\"arg\" \n",
                                         "ERR > service=\"bv-mcp\" \n"};
  EXPECT_EQ(cl.tails(), want);
}

TEST(Logger, SanitisesItsName) {
  struct Case {
    std::string name;
    std::vector<LoggerOption> opts;
    std::string wantService;
  };
  // Blanks, slashes and non-ASCII bytes are removed; a name that sanitises to nothing falls back
  // to "log", and an OptSoftwareName that sanitises to nothing keeps the current name.
  const Case cases[] = {
      {"bv-mcp", {}, "bv-mcp"},
      {"bv mcp/v1.2_x", {}, "bvmcpv1.2_x"},
      {"Jürgen", {}, "Jrgen"},
      {"", {}, "log"},
      {" /", {}, "log"},
      {"bv-mcp", {OptSoftwareName("tools x")}, "toolsx"},
      {"bv-mcp", {OptSoftwareName("")}, "bv-mcp"},
      {"bv-mcp", {OptSoftwareName("// ")}, "bv-mcp"},
      {"", {OptSoftwareName("")}, "log"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    capturedLogger cl(c.opts, c.name);
    cl.log->Inf().Write();
    EXPECT_EQ(cl.tails(), std::vector<std::string>{"INF > service=\"" + c.wantService + "\" \n"});
  }
}

TEST(Logger, RefusesAnInvalidThreshold) {
  struct Case {
    Severity threshold;
    std::string wantErr;
  };
  // Severity(0) hits the first check in validateSettings and gets its own message; 6 and -1 fall
  // outside 1 to 5.
  const Case cases[] = {
      {Severity(0), "severity level must be set, and cannot be set to SeverityNone"},
      {Severity(6), "severity level must be set to one of the predefined values"},
      {Severity(-1), "severity level must be set to one of the predefined values"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(static_cast<int>(c.threshold));
    auto l = New("bv-mcp", {OptSeverity(c.threshold)});
    ASSERT_FALSE(l.has_value());
    EXPECT_EQ(l.error().Text(), c.wantErr);

    // A logger that fails to reconfigure keeps what it had.
    capturedLogger cl;
    auto st = cl.log->Reconfigure({OptSeverity(c.threshold)});
    ASSERT_FALSE(st.has_value());
    EXPECT_EQ(st.error().Text(), c.wantErr);
    cl.log->Inf().Write();
    // The logger still writes at its default threshold of info after the refused reconfiguration.
    EXPECT_EQ(cl.tails(), std::vector<std::string>{"INF > service=\"bv-mcp\" \n"});
  }
}

TEST(Logger, QueueSizeValidation) {
  struct Case {
    int queueSize;
    int want;
  };
  // -1 becomes the default 5000, while 0, the unbuffered hand-over, and 7 pass through unchanged.
  for (const Case c : {Case{-1, 5000}, Case{0, 0}, Case{7, 7}}) {
    SCOPED_TRACE(c.queueSize);
    Settings s;
    s.queueSize = c.queueSize;
    ASSERT_TRUE(validateSettings(s).has_value());
    EXPECT_EQ(s.queueSize, c.want);
  }
}

TEST(Logger, EntriesAfterCloseAreLost) {
  capturedLogger cl;
  cl.log->Inf().Comment("before").Write();
  // Created while the logger is open, so it holds the writer and stays recording after Close.
  LogEntry early = cl.log->Inf();
  cl.log->Close();
  cl.log->Close();  // does nothing
  // The retired writer refuses the record, so the line is lost without an error.
  early.Comment("created before, written after").Write();
  LogEntry late = cl.log->Err();
  // After Close, entry hands out dropping entries even for severities above the threshold.
  EXPECT_FALSE(late.Recording());
  late.Comment("after").Write();
  EXPECT_EQ(cl.tails(), std::vector<std::string>{"INF > service=\"bv-mcp\" comment=\"before\" \n"});
}

// Another component's lines share the writer: written as they are, whatever the
// threshold, in order with the entries, never after Close.
TEST(Logger, VerbatimLinesShareTheWriter) {
  // Threshold error, yet both verbatim lines are written; the info entry between them is dropped.
  capturedLogger cl({OptSeverity(Severity::Error)});
  cl.log->Err().Comment("first").Write();
  cl.log->WriteVerbatim("bv-mcp mcp: Tool call queue full, processing synchronously");
  cl.log->WriteVerbatim("bv-mcp mcp: Error reading input: two\nlines\r");
  cl.log->Inf().Comment("below the threshold").Write();
  cl.log->Err().Comment("last").Write();
  ASSERT_TRUE(cl.log->Flush().has_value());
  const auto lines = cl.lines->written();
  ASSERT_EQ(lines.size(), 4u);
  EXPECT_EQ(lines[0].substr(kTimestampLen), "ERR > service=\"bv-mcp\" comment=\"first\" \n");
  // Verbatim lines carry no timestamp, so they are compared whole.
  EXPECT_EQ(lines[1], "bv-mcp mcp: Tool call queue full, processing synchronously\n");
  // The newline and the carriage return inside the line each became a blank.
  EXPECT_EQ(lines[2], "bv-mcp mcp: Error reading input: two lines \n");
  EXPECT_EQ(lines[3].substr(kTimestampLen), "ERR > service=\"bv-mcp\" comment=\"last\" \n");
  cl.log->Close();
  cl.log->WriteVerbatim("bv-mcp mcp: after");
  // WriteVerbatim after Close returns at the closed check, so nothing reaches the capture.
  EXPECT_EQ(cl.lines->written().size(), 4u);
}

TEST(Logger, ReconfigureHandsOverToTheNewDestination) {
  capturedLogger cl;
  cl.log->Inf().Comment("first").Write();
  auto second = std::make_shared<captureLines>();
  // This later OptLineWriter overrides the capture writer that capturedLogger inserted first.
  ASSERT_TRUE(cl.log->Reconfigure({OptLineWriter(second), OptSeverity(Severity::Warning)}));
  cl.log->Inf().Comment("filtered").Write();
  cl.log->Wrn().Comment("second").Write();
  cl.log->Close();
  // The old writer was flushed and closed during Reconfigure, and the filtered info entry went
  // nowhere.
  ASSERT_EQ(cl.lines->written().size(), 1u);
  EXPECT_NE(cl.lines->written()[0].find("comment=\"first\""), std::string::npos);
  ASSERT_EQ(second->written().size(), 1u);
  EXPECT_NE(second->written()[0].find("comment=\"second\""), std::string::npos);
}

TEST(Logger, ReplacingAStalledDestinationReportsTheDroppedLines) {
  auto first = std::make_shared<captureLines>();
  // After hold, the test waits until the capture has started on one line before queuing more.
  first->hold();
  // A queue of 8 leaves room for the three queued lines, so those Write calls do not wait.
  capturedLogger cl({OptLineWriter(first), [](Settings& s) { s.queueSize = 8; }});
  cl.log->Inf().Comment("taken").Write();
  ASSERT_TRUE(first->waitForStarted(1));
  for (int i = 0; i < 3; ++i) cl.log->Inf().Comment("queued").Write();
  // The flush of the old writer gives up after one stall interval; releasing the
  // destination well after that lets the abandoned queue drain as dropped lines.
  std::thread releaser([&] {
    std::this_thread::sleep_for(kStallInterval + 1s);
    first->release();
  });
  auto second = std::make_shared<captureLines>();
  // Returns only after the old writer is abandoned; the three lines still queued are reported as
  // droppedLines=3 on the new destination.
  const auto st = cl.log->Reconfigure({OptLineWriter(second)});
  releaser.join();
  ASSERT_TRUE(st.has_value());
  cl.log->Close();
  // Only the line the destination had already taken reached it.
  EXPECT_EQ(first->written().size(), 1u);
  ASSERT_EQ(second->written().size(), 1u);
  EXPECT_EQ(
      second->written()[0].substr(kTimestampLen),
      "WRN > service=\"bv-mcp\" subsystem=\"loglib\" droppedLines=3 comment=\"the previous log "
      "destination stopped accepting lines and was abandoned with lines still queued; those "
      "lines were dropped\" \n");
}

// A pipe whose ends are closed when the test ends.
struct pipeFds {
  int r = -1, w = -1;
  pipeFds() {
    int fds[2];
    // On failure both stay -1, which the ASSERT on w catches and which the close helpers skip.
    if (::pipe(fds) == 0) r = fds[0], w = fds[1];
  }
  ~pipeFds() { closeWrite(), closeRead(); }
  void closeWrite() {
    if (w >= 0) ::close(w);
    w = -1;
  }
  void closeRead() {
    if (r >= 0) ::close(r);
    r = -1;
  }
};

TEST(Logger, TwoThreadsWriteWholeLines) {
  pipeFds p;
  ASSERT_GE(p.w, 0);
  std::string all;
  // Reads until end of file, which comes only after the write end is closed below.
  std::thread reader([&] {
    char buf[65536];
    ssize_t n;
    while ((n = ::read(p.r, buf, sizeof buf)) > 0) all.append(buf, static_cast<size_t>(n));
  });
  auto l = New("bv-mcp", {OptLineWriter(std::make_shared<BorrowedWriter>(p.w))});
  ASSERT_TRUE(l.has_value());
  constexpr int kPerThread = 200;
  // Longer than PIPE_BUF, so the kernel alone would not keep the lines apart.
  const std::string pad(5000, 'p');
  auto writeMany = [&](int id) {
    for (int n = 0; n < kPerThread; ++n) {
      (*l)->Inf().Num("thread", id).Num("n", n).Str("pad", pad).Write();
    }
  };
  std::thread a(writeMany, 0), b(writeMany, 1);
  a.join();
  b.join();
  (*l)->Close();
  // The reader's loop ends at end of file, which needs this write end closed.
  p.closeWrite();
  reader.join();

  const std::string head = "INF > service=\"bv-mcp\" thread=";
  int next[2] = {0, 0};
  size_t start = 0;
  int count = 0;
  for (size_t nl; (nl = all.find('\n', start)) != std::string::npos; start = nl + 1, ++count) {
    const std::string_view one(all.data() + start, nl + 1 - start);
    ASSERT_TRUE(isTimestamp(one)) << one.substr(0, 120);
    const std::string_view rest = one.substr(kTimestampLen);
    ASSERT_GT(rest.size(), head.size());
    // The character after "thread=" is the writing thread's id, 0 or 1.
    const int id = rest[head.size()] == '1' ? 1 : 0;
    // Whole, and in the order its thread wrote it.
    ASSERT_EQ(rest, head + std::to_string(id) + " n=" + std::to_string(next[id]++) + " pad=\"" +
                        pad + "\" \n");
  }
  // No partial line is left after the last newline, and 400 lines arrived in all.
  EXPECT_EQ(start, all.size());
  EXPECT_EQ(count, 2 * kPerThread);
}

TEST(Logger, CloseGivesUpOnABlockedStandardErrorAfterTwoStallIntervals) {
  pipeFds p;
  ASSERT_GE(p.w, 0);
  // Fill the pipe, so that the next write blocks until someone reads.
  const int flags = ::fcntl(p.w, F_GETFL);
  // Non-blocking only while filling, so the loop stops when the pipe is full instead of hanging.
  ASSERT_EQ(::fcntl(p.w, F_SETFL, flags | O_NONBLOCK), 0);
  const std::string chunk(4096, 'f');
  while (::write(p.w, chunk.data(), chunk.size()) > 0) {
  }
  // Back to blocking, so the writer thread's write of the next line waits until the pipe is
  // drained.
  ASSERT_EQ(::fcntl(p.w, F_SETFL, flags), 0);

  auto l = New("bv-mcp", {OptLineWriter(std::make_shared<BorrowedWriter>(p.w))});
  ASSERT_TRUE(l.has_value());
  // With the unbuffered hand-over this returns once the writer thread has the line;
  // its write then blocks.
  (*l)->Inf().Comment("stuck").Write();
  const auto start = SteadyClock::now();
  (*l)->Close();
  const auto took = SteadyClock::now() - start;
  // Close waits on the stuck writer for about two stall intervals; these bounds bracket that with
  // slack on both sides.
  EXPECT_GE(took, 5s);
  EXPECT_LT(took, 9s);

  // Let the blocked write finish, so that no thread outlives the pipe.
  char buf[4096];
  // Reads until the newline of the stuck line has come through, so the writer thread's blocked
  // write completes.
  for (ssize_t n; (n = ::read(p.r, buf, sizeof buf)) > 0;) {
    if (std::string_view(buf, static_cast<size_t>(n)).find('\n') != std::string_view::npos) break;
  }
}

}  // namespace
}  // namespace loglib
