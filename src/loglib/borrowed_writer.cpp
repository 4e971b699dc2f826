/*
 * Pushes a whole log line into a descriptor it does not own, resuming after partial writes and
 * interrupted calls.
 */
#include "loglib/borrowed_writer.h"

#include <poll.h>

#include <cerrno>
#include <system_error>

namespace loglib {

utilz::Status BorrowedWriter::WriteLine(std::string_view line) {
  while (!line.empty()) {
    const ssize_t n = ::write(fd_, line.data(), line.size());
    if (n >= 0) {
      line.remove_prefix(static_cast<size_t>(n));
      continue;
    }
    int err = errno;
    if (err == EINTR) continue;
    if (err == EAGAIN || err == EWOULDBLOCK) {
      pollfd p{fd_, POLLOUT, 0};
      // A full non-blocking descriptor is waited on with no timeout, so this blocks for as long as
      // nobody drains it.
      if (::poll(&p, 1, -1) >= 0) continue;
      err = errno;
      if (err == EINTR) continue;
    }
    return utilz::Fail("loglib: writing a log line: " + std::generic_category().message(err));
  }
  return {};
}

}  // namespace loglib
