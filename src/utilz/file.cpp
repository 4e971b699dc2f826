/*
 * Reads whole files through open and read, turning errno into lower-case messages such as "read
 * PATH: reason".
 */
#include "utilz/file.h"

#include <fcntl.h>
#include <unistd.h>

#include <cerrno>
#include <cstring>

#include "utilz/format.h"

namespace utilz {

std::string ErrnoText(int err) {
  std::string s = std::strerror(err);
  // Only an ASCII capital first letter is lowered; any other text passes unchanged.
  if (!s.empty() && s[0] >= 'A' && s[0] <= 'Z') s[0] = static_cast<char>(s[0] - 'A' + 'a');
  return s;
}

Result<std::string> ReadFile(const std::string& path) {
  const int fd = ::open(path.c_str(), O_RDONLY | O_CLOEXEC);
  if (fd < 0) return Fail(Format("open %s: %s", path, ErrnoText(errno)));
  std::string out;
  char buf[65536];
  for (;;) {
    const ssize_t n = ::read(fd, buf, sizeof buf);
    if (n < 0 && errno == EINTR) continue;
    if (n < 0) {
      // errno is saved before close, which may overwrite it.
      const int err = errno;
      ::close(fd);
      return Fail(Format("read %s: %s", path, ErrnoText(err)));
    }
    if (n == 0) break;
    out.append(buf, static_cast<size_t>(n));
  }
  ::close(fd);
  return out;
}

}  // namespace utilz
