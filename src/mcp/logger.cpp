#include "mcp/logger.h"

#include <poll.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <memory>
#include <mutex>

namespace mcp {
namespace {

// A pipe that polls writable has a free page: a write of at most this much then goes in
// without waiting (and stays whole, being no larger than PIPE_BUF).
constexpr size_t kChunk = 4096;

struct Channel {
  std::mutex mu;
  int stalls = 0;
};

// Writes `line` unless `fd` accepts nothing for `stall`; false when it stalled or failed.
bool writeBounded(int fd, std::string_view line, std::chrono::milliseconds stall) {
  while (!line.empty()) {
    pollfd p{fd, POLLOUT, 0};
    const int ready = ::poll(&p, 1, static_cast<int>(stall.count()));
    if (ready < 0 && errno == EINTR) continue;
    if (ready <= 0 || (p.revents & (POLLERR | POLLNVAL))) return false;
    const ssize_t n = ::write(fd, line.data(), std::min(line.size(), kChunk));
    if (n < 0 && errno == EINTR) continue;
    if (n <= 0) return false;
    line.remove_prefix(static_cast<size_t>(n));
  }
  return true;
}

}  // namespace

ErrorLogger NewLineLogger(std::string prefix, int fd, std::chrono::milliseconds stall) {
  auto channel = std::make_shared<Channel>();
  return [prefix = std::move(prefix), fd, stall, channel](std::string_view report) {
    std::string line;
    line.reserve(prefix.size() + report.size() + 1);
    line.append(prefix);
    for (char c : report) line.push_back(c == '\n' || c == '\r' ? ' ' : c);
    line.push_back('\n');
    std::lock_guard lock(channel->mu);
    if (channel->stalls >= 2) return;  // nobody reads it any more
    if (!writeBounded(fd, line, stall)) ++channel->stalls;
  };
}

}  // namespace mcp
