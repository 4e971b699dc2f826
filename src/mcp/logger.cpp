#include "mcp/logger.h"

#include <unistd.h>

#include <cerrno>
#include <memory>
#include <mutex>

namespace mcp {

ErrorLogger NewLineLogger(std::string prefix, int fd) {
  auto mu = std::make_shared<std::mutex>();
  return [prefix = std::move(prefix), fd, mu](std::string_view report) {
    std::string line;
    line.reserve(prefix.size() + report.size() + 1);
    line.append(prefix);
    for (char c : report) line.push_back(c == '\n' || c == '\r' ? ' ' : c);
    line.push_back('\n');
    std::lock_guard lock(*mu);
    std::string_view rest = line;
    while (!rest.empty()) {
      const ssize_t n = ::write(fd, rest.data(), rest.size());
      if (n < 0 && errno == EINTR) continue;
      if (n <= 0) return;  // nowhere left to report a failing error channel
      rest.remove_prefix(static_cast<size_t>(n));
    }
  };
}

}  // namespace mcp
