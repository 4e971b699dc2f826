/*
 * Tests LineReader and LineWriter over real pipes. In the reader cases, a writer thread feeds each
 * input and then closes the write end, and readAll turns every event into a string for comparison.
 * In the stop tests, a second thread signals the StopPipe while the reader or writer is blocked.
 * The sticky-failure test closes the read end so that writes fail with a broken pipe.
 */
#include "mcp/line_io.h"

#include <fcntl.h>
#include <gtest/gtest.h>
#include <poll.h>
#include <unistd.h>

#include <csignal>

#include <thread>

#include "utilz/context.h"

namespace mcp {
namespace {

// Owns both ends of a pipe. Either end can be closed early; it is then set to -1, so the
// destructor closes each descriptor at most once.
struct Pipe {
  int r = -1, w = -1;
  Pipe() {
    int p[2];
    // A constructor cannot report a gtest failure, so a pipe that cannot be made ends the run.
    if (::pipe2(p, O_CLOEXEC) != 0) std::abort();
    r = p[0];
    w = p[1];
  }
  ~Pipe() {
    CloseRead();
    CloseWrite();
  }
  void CloseRead() {
    if (r >= 0) ::close(r);
    r = -1;
  }
  void CloseWrite() {
    if (w >= 0) ::close(w);
    w = -1;
  }
};

// Reads every event until the end, rendering lines as themselves and the other events
// as <too long> and <end>.
std::vector<std::string> readAll(LineReader& rd) {
  std::vector<std::string> got;
  for (;;) {
    std::string_view line;
    auto ev = rd.Next(line);
    // A read error ends the collection as its own entry, so a failing case shows up in the
    // comparison rather than looping.
    if (!ev) {
      got.push_back("<error " + ev.error().Text() + ">");
      return got;
    }
    switch (*ev) {
      case LineReader::Event::kLine:
        got.emplace_back(line);
        break;
      case LineReader::Event::kTooLong:
        got.emplace_back("<too long>");
        break;
      case LineReader::Event::kEnd:
        got.emplace_back("<end>");
        return got;
      case LineReader::Event::kStopped:
        got.emplace_back("<stopped>");
        return got;
    }
  }
}

TEST(LineReader, SplitsAndBoundsLines) {
  struct Case {
    std::string name, input;
    std::vector<std::string> want;
  };
  // The limit is 8 bytes before the "\n" (a "\r" counts).
  const std::vector<Case> cases = {
      {"lines, CR and a last line without newline",
       "a\r\nbb\n\nccc",
       {"a", "bb", "", "ccc", "<end>"}},
      {"exactly at the limit",
       "12345678\n1234567\r\n12345678",
       {"12345678", "1234567", "12345678", "<end>"}},
      {"one byte over the limit", "123456789\nok\n", {"<too long>", "ok", "<end>"}},
      {"far over the limit, across reads",
       std::string(300000, 'x') + "\nok\n" + std::string(70000, 'y') + "\n",
       {"<too long>", "ok", "<too long>", "<end>"}},
      {"an overlong last line", "ok\n" + std::string(100, 'z'), {"ok", "<too long>", "<end>"}},
      {"empty input", "", {"<end>"}},
  };
  // Each case gets a fresh pipe and stop pipe. The input is written from its own thread because
  // inputs like 300000 x's exceed a pipe's capacity, and writing them before reading would block.
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    Pipe in;
    auto stop = *StopPipe::Make();
    std::thread writer([&] {
      std::string_view rest = c.input;
      while (!rest.empty()) {
        const ssize_t n = ::write(in.w, rest.data(), rest.size());
        if (n <= 0) break;
        rest.remove_prefix(static_cast<size_t>(n));
      }
      // Closing the write end makes read return 0. The reader turns that into kEnd, after first
      // delivering any last line without a newline.
      in.CloseWrite();
    });
    // With a limit of 8: "12345678" and "1234567\r" both have 8 bytes before the newline and pass,
    // while "123456789" has 9, and 9 > 8 gives kTooLong.
    LineReader rd(in.r, stop->ReadFd(), 8);
    EXPECT_EQ(readAll(rd), c.want);
    writer.join();
  }
}

TEST(LineReader, StopInterruptsAWaitingRead) {
  Pipe in;
  auto stop = *StopPipe::Make();
  auto ctx = utilz::Context::WithCancel(utilz::Context::Background());
  ctx.ctx.OnDone([stop] { stop->Signal(); });
  // Nothing is ever written to `in`, so only the stop can end the read: OnDone signals the stop
  // pipe, waitReady sees it readable, and Next returns kStopped.
  std::thread canceller([&] { ctx.cancel(); });
  LineReader rd(in.r, stop->ReadFd(), 8);
  EXPECT_EQ(readAll(rd), std::vector<std::string>{"<stopped>"});
  canceller.join();
}

TEST(LineWriter, StopInterruptsABlockedWrite) {
  Pipe out;
  auto stop = *StopPipe::Make();
  LineWriter w(out.w, stop->ReadFd());
  // Nobody reads, so this line fills the pipe and the write blocks until the stop.
  std::thread stopper([&] {
    // Returns once the pipe holds data, which means the write has started. A 1 MiB line exceeds
    // the pipe's capacity, so the writer is still waiting in waitReady when the stop arrives, and
    // WriteLine returns ErrCanceled.
    pollfd p{out.r, POLLIN, 0};
    ::poll(&p, 1, -1);
    stop->Signal();
  });
  auto st = w.WriteLine(std::string(1 << 20, 'x'));
  stopper.join();
  ASSERT_FALSE(st.has_value());
  EXPECT_TRUE(st.error().Is(utilz::ErrCanceled()));
}

TEST(LineWriter, FailureIsSticky) {
  std::signal(SIGPIPE, SIG_IGN);  // as Listen does: a closed peer must be an error value
  Pipe out;
  auto stop = *StopPipe::Make();
  LineWriter w(out.w, stop->ReadFd());
  ASSERT_TRUE(w.WriteLine("first").has_value());
  // Once the read end is closed, the next write fails with EPIPE. The loop checks that the second
  // call returns the same stored error.
  out.CloseRead();
  for (int i = 0; i < 2; ++i) {
    auto st = w.WriteLine("next");
    ASSERT_FALSE(st.has_value());
    EXPECT_EQ(st.error().Text(), "writing output: Broken pipe");
  }
}

}  // namespace
}  // namespace mcp
