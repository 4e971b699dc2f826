#include "loglib/borrowed_writer.h"

#include <fcntl.h>
#include <pthread.h>
#include <signal.h>
#include <unistd.h>

#include <gtest/gtest.h>

#include <string>
#include <thread>

namespace loglib {
namespace {

// A pipe whose ends are closed when the test ends.
struct pipeFds {
  int r = -1, w = -1;
  pipeFds() {
    int fds[2];
    if (::pipe(fds) == 0) r = fds[0], w = fds[1];
  }
  ~pipeFds() {
    if (r >= 0) ::close(r);
    if (w >= 0) ::close(w);
  }
};

std::string readAll(int fd, size_t n) {
  std::string got(n, '\0');
  size_t have = 0;
  while (have < n) {
    const ssize_t k = ::read(fd, got.data() + have, n - have);
    if (k <= 0) break;
    have += static_cast<size_t>(k);
  }
  got.resize(have);
  return got;
}

// Bigger than a pipe's buffer, so it cannot go in one write(2).
std::string bigLine() {
  return std::string(300'000, 'x') + " \n";
}

TEST(BorrowedWriter, WritesALineWholeThroughPartialWritesOnANonBlockingFd) {
  pipeFds p;
  ASSERT_GE(p.w, 0);
  ASSERT_EQ(::fcntl(p.w, F_SETFL, ::fcntl(p.w, F_GETFL) | O_NONBLOCK), 0);
  const std::string line = bigLine();
  std::string got;
  std::thread reader([&] { got = readAll(p.r, line.size()); });
  BorrowedWriter w(p.w);
  auto st = w.WriteLine(line);
  reader.join();
  ASSERT_TRUE(st.has_value()) << st.error().Text();
  EXPECT_EQ(got, line);
}

TEST(BorrowedWriter, CarriesOnAfterASignalInterruptsTheWrite) {
  // No SA_RESTART, so the signal really does cut the blocked write(2) short.
  struct sigaction sa {};
  sa.sa_handler = [](int) {};
  struct sigaction old {};
  ASSERT_EQ(::sigaction(SIGUSR1, &sa, &old), 0);

  pipeFds p;
  ASSERT_GE(p.w, 0);
  const std::string line = bigLine();
  BorrowedWriter w(p.w);
  utilz::Status st;
  std::thread writer([&] { st = w.WriteLine(line); });
  // Let the writer fill the pipe and block, then interrupt it before reading anything.
  std::this_thread::sleep_for(std::chrono::milliseconds(50));
  ::pthread_kill(writer.native_handle(), SIGUSR1);
  const std::string got = readAll(p.r, line.size());
  writer.join();
  ::sigaction(SIGUSR1, &old, nullptr);
  ASSERT_TRUE(st.has_value()) << st.error().Text();
  EXPECT_EQ(got, line);
}

TEST(BorrowedWriter, ReportsAFailedWrite) {
  BorrowedWriter w(-1);
  auto st = w.WriteLine("line \n");
  ASSERT_FALSE(st.has_value());
  EXPECT_EQ(st.error().Text(), "loglib: writing a log line: Bad file descriptor");
}

}  // namespace
}  // namespace loglib
