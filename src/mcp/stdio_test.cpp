// Serving over file descriptors: framing of the byte stream, the ways serving ends, and
// lines far beyond the size limit.
#include "mcp/stdio.h"

#include <fcntl.h>
#include <gtest/gtest.h>
#include <unistd.h>

#include "mcp/testing.h"
#include "utilz/format.h"

namespace mcp {
namespace {

using namespace mcp::testing;
using utilz::Context;

std::string ping(std::string_view id) {
  return utilz::Format(R"({"jsonrpc":"2.0","id":%s,"method":"ping"})", id);
}
std::string pong(std::string_view id) {
  return utilz::Format(R"({"jsonrpc":"2.0","id":%s,"result":{}})", id);
}

TEST(Framing, ByteStreamsBecomeMessages) {
  struct Case {
    std::string name;
    std::vector<std::string> writes;  // each one write() on the pipe
    std::vector<std::string> want;
  };
  const std::string half = ping("2");
  const std::vector<Case> cases = {
      {"blank and white-space lines are skipped",
       {"\n\n  \t \n" + ping("1") + "\n\r\n"},
       {pong("1")}},
      {"CRLF line ends", {ping("1") + "\r\n" + ping("2") + "\r\n"}, {pong("1"), pong("2")}},
      {"two messages in one write", {ping("1") + "\n" + ping("2") + "\n"}, {pong("1"), pong("2")}},
      {"a message split across writes",
       {half.substr(0, 10), half.substr(10, 7), half.substr(17) + "\n"},
       {pong("2")}},
      {"a last line without newline is handled at end of input", {ping("3")}, {pong("3")}},
  };
  Server srv("s", "1");
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    Conn conn(srv);
    for (const auto& w : c.writes) conn.Write(w);
    EXPECT_EQ(conn.Finish(), c.want);
    EXPECT_TRUE(conn.Wait().has_value());
    EXPECT_EQ(conn.Errors(), std::vector<std::string>{});
  }
}

TEST(Framing, LinesAroundTheSizeLimit) {
  Server srv("s", "1");
  Conn conn(srv);
  // Under the limit: a large message is answered normally.
  const std::string pad(10 << 20, 'p');
  conn.Send(R"({"jsonrpc":"2.0","id":1,"method":"ping","params":{"pad":")" + pad + "\"}}");
  EXPECT_EQ(conn.ReadLine(), pong("1"));
  // 50 MB: refused without an id (none can be read without buffering it all), and the
  // next message is served.
  std::string huge = R"({"jsonrpc":"2.0","id":2,"method":"ping","params":{"pad":")";
  huge.append(50'000'000, 'h');
  huge += "\"}}\n" + ping("3") + "\n";
  conn.Write(huge);
  huge.clear();
  huge.shrink_to_fit();
  EXPECT_EQ(conn.ReadLine(),
            R"({"jsonrpc":"2.0","error":{"code":-32600,"message":"invalid request: message too )"
            R"x(large (the limit is 33554432 bytes)"}})x");
  EXPECT_EQ(conn.ReadLine(), pong("3"));
  EXPECT_EQ(conn.Finish(), std::vector<std::string>{});
}

TEST(Ending, CancellationEndsServingWhileIdle) {
  Server srv("s", "1");
  auto ctx = Context::WithCancel(Context::Background());
  Conn conn(srv, ctx.ctx);
  conn.Send(ping("1"));
  EXPECT_EQ(conn.ReadLine(), pong("1"));
  ctx.cancel();
  auto st = conn.Wait();
  ASSERT_FALSE(st.has_value());
  EXPECT_TRUE(utilz::IsCancellation(st.error()));
  EXPECT_EQ(conn.Errors(), std::vector<std::string>{});
}

TEST(Ending, WriteFailureIsReportedAndReturned) {
  Server srv("s", "1");
  Conn conn(srv);
  conn.CloseOutput();
  conn.Send(ping("1"));
  auto st = conn.Wait();
  ASSERT_FALSE(st.has_value());
  EXPECT_EQ(st.error().Text(), "writing output: Broken pipe");
  EXPECT_EQ(conn.Errors(),
            std::vector<std::string>{"Error handling message: writing output: Broken pipe"});
}

TEST(Ending, ReadFailureIsReportedAndReturned) {
  Server srv("s", "1");
  const int dir = ::open("/", O_RDONLY | O_DIRECTORY | O_CLOEXEC);
  int out[2];
  ASSERT_EQ(::pipe2(out, O_CLOEXEC), 0);
  std::vector<std::string> errors;
  auto st = Listen(srv, Context::Background(), dir, out[1],
                   {[&](std::string_view l) { errors.emplace_back(l); }});
  ::close(dir);
  ::close(out[0]);
  ::close(out[1]);
  ASSERT_FALSE(st.has_value());
  EXPECT_EQ(st.error().Text(), "reading input: Is a directory");
  EXPECT_EQ(errors, std::vector<std::string>{"Error reading input: reading input: Is a directory"});
}

TEST(LineLogger, WritesWholePrefixedLines) {
  int p[2];
  ASSERT_EQ(::pipe2(p, O_CLOEXEC), 0);
  auto log = NewLineLogger("bv-mcp mcp: ", p[1]);
  log("Tool call queue full, processing synchronously");
  log("two\nlines");
  ::close(p[1]);
  std::string got(256, '\0');
  got.resize(static_cast<size_t>(::read(p[0], got.data(), got.size())));
  ::close(p[0]);
  EXPECT_EQ(got,
            "bv-mcp mcp: Tool call queue full, processing synchronously\n"
            "bv-mcp mcp: two lines\n");
}

TEST(LineLogger, GivesUpOnADestinationNobodyReads) {
  int p[2];
  ASSERT_EQ(::pipe2(p, O_CLOEXEC | O_NONBLOCK), 0);
  // Fill the pipe to its last byte; the logger's writes would block from here on.
  const std::string block(4096, 'f');
  while (::write(p[1], block.data(), block.size()) > 0) {
  }
  while (::write(p[1], "f", 1) > 0) {
  }
  ASSERT_EQ(errno, EAGAIN);
  const int flags = ::fcntl(p[1], F_GETFL);
  ASSERT_EQ(::fcntl(p[1], F_SETFL, flags & ~O_NONBLOCK), 0);  // blocking, as stderr is

  auto log = NewLineLogger("bv-mcp mcp: ", p[1], std::chrono::milliseconds(20));
  // Each call returns: two stalls, then every later line is dropped without waiting.
  for (int i = 0; i < 50; ++i) log("Tool call queue full, processing synchronously");

  // Once the reader drains the pipe, nothing of the dropped lines shows up.
  std::string all, chunk(65536, '\0');
  ASSERT_EQ(::fcntl(p[0], F_SETFL, ::fcntl(p[0], F_GETFL) | O_NONBLOCK), 0);
  for (ssize_t n; (n = ::read(p[0], chunk.data(), chunk.size())) > 0;) all.append(chunk, 0, n);
  EXPECT_EQ(all.find("bv-mcp"), std::string::npos);
  ::close(p[0]);
  ::close(p[1]);
}

}  // namespace
}  // namespace mcp
