#include "mcp/line_io.h"

#include <fcntl.h>
#include <poll.h>
#include <sys/uio.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <cstring>

#include "utilz/context.h"
#include "utilz/format.h"
#include "utilz/memory.h"

namespace mcp {
namespace {

utilz::Error sysError(std::string_view what, int err) {
  return utilz::Error(utilz::Format("%s: %s", what, std::strerror(err)));
}

// 64 KiB is the default pipe capacity: one read empties a full pipe.
constexpr size_t kReadChunk = 64 * 1024;
// A pipe reports POLLOUT while at least one page is free, so a write of at most one page
// after POLLOUT never blocks and a stop can always interrupt between chunks.
constexpr size_t kWriteChunk = 4096;

// Waits until `fd` is ready for `events` or `stopFd` is readable. Returns true for a stop.
utilz::Result<bool> waitReady(int fd, short events, int stopFd, std::string_view what) {
  for (;;) {
    pollfd p[2] = {{stopFd, POLLIN, 0}, {fd, events, 0}};
    const int n = ::poll(p, 2, -1);
    if (n < 0) {
      if (errno == EINTR) continue;
      return utilz::Fail(sysError(what, errno));
    }
    if (p[0].revents != 0) return true;
    if (p[1].revents & POLLNVAL) return utilz::Fail(sysError(what, EBADF));
    // POLLHUP and POLLERR are left for the read or write itself to report.
    if (p[1].revents != 0) return false;
  }
}

}  // namespace

utilz::Result<std::shared_ptr<StopPipe>> StopPipe::Make() {
  std::shared_ptr<StopPipe> p(new StopPipe());
  if (::pipe2(p->fds_, O_CLOEXEC | O_NONBLOCK) != 0) {
    return utilz::Fail(sysError("creating the stop pipe", errno));
  }
  return p;
}

StopPipe::~StopPipe() {
  for (int fd : fds_) {
    if (fd >= 0) ::close(fd);
  }
}

void StopPipe::Signal() {
  const char b = 1;
  // A full pipe is already readable, which is all a stop needs.
  [[maybe_unused]] ssize_t n = ::write(fds_[1], &b, 1);
}

LineReader::LineReader(int fd, int stopFd, size_t maxLine)
    : fd_(fd), stopFd_(stopFd), maxLine_(maxLine) {}

utilz::Result<LineReader::Event> LineReader::Next(std::string_view& line) {
  for (;;) {
    if (stopped_) return Event::kStopped;
    if (discarding_) {
      const size_t nl = buf_.find('\n');
      if (nl != std::string::npos) {
        buf_.erase(0, nl + 1);
        start_ = scan_ = 0;
        discarding_ = false;
        return Event::kTooLong;
      }
      buf_.clear();
      if (eof_) {
        discarding_ = false;
        return Event::kTooLong;
      }
    } else {
      const size_t nl = buf_.find('\n', scan_);
      if (nl != std::string::npos) {
        const size_t begin = start_;
        start_ = scan_ = nl + 1;
        if (nl - begin > maxLine_) return Event::kTooLong;
        size_t end = nl;
        if (end > begin && buf_[end - 1] == '\r') --end;
        line = std::string_view(buf_).substr(begin, end - begin);
        return Event::kLine;
      }
      scan_ = buf_.size();
      if (buf_.size() - start_ > maxLine_) {
        discarding_ = true;
        buf_.clear();
        buf_.shrink_to_fit();
        start_ = scan_ = 0;
        continue;
      }
      if (eof_) {
        if (start_ == buf_.size()) return Event::kEnd;
        const size_t begin = start_;
        start_ = scan_ = buf_.size();
        size_t end = buf_.size();
        if (end > begin && buf_[end - 1] == '\r') --end;
        line = std::string_view(buf_).substr(begin, end - begin);
        return Event::kLine;
      }
      // Drop delivered lines before reading more, so the buffer holds one line at most.
      if (start_ > 0) {
        buf_.erase(0, start_);
        scan_ -= start_;
        start_ = 0;
        if (buf_.capacity() >= utilz::kLargeBlock && buf_.size() < kReadChunk) buf_.shrink_to_fit();
      }
    }
    if (auto st = fill(); !st) return utilz::Fail(st.error());
  }
}

utilz::Status LineReader::fill() {
  auto stop = waitReady(fd_, POLLIN, stopFd_, "reading input");
  if (!stop) return utilz::Fail(stop.error());
  if (*stop) {
    stopped_ = true;
    return {};
  }
  const size_t old = buf_.size();
  ssize_t n = 0;
  int err = 0;
  // The room for a read is not zeroed first: a 64 KiB memset for every request line was
  // a seventh of a small call's instructions.
  buf_.resize_and_overwrite(old + kReadChunk, [&](char* p, size_t) {
    do {
      n = ::read(fd_, p + old, kReadChunk);
    } while (n < 0 && errno == EINTR);
    if (n < 0) err = errno;
    return old + (n > 0 ? static_cast<size_t>(n) : 0);
  });
  if (n < 0) {
    if (err == EAGAIN || err == EWOULDBLOCK) return {};
    return utilz::Fail(sysError("reading input", err));
  }
  if (n == 0) eof_ = true;
  return {};
}

utilz::Status LineWriter::WriteLine(std::string line) {
  line.push_back('\n');
  std::lock_guard lock(mu_);
  if (failed_) return utilz::Fail(*failed_);
  auto st = writeAll(line);
  if (!st) failed_ = st.error();
  return st;
}

utilz::Status LineWriter::writeAll(std::string_view data) {
  // Most of the time the pipe has room: one write that returns instead of blocking spares
  // the poll before it. Where the descriptor does not take the flag (a regular file, an
  // older kernel), the poll comes first from then on.
  while (tryFirst_ && !data.empty()) {
    iovec iov{const_cast<char*>(data.data()), data.size()};
    const ssize_t n = ::pwritev2(fd_, &iov, 1, -1, RWF_NOWAIT);
    if (n > 0) {
      data.remove_prefix(static_cast<size_t>(n));
      continue;
    }
    if (n < 0 && errno == EINTR) continue;
    if (n < 0 && (errno == EOPNOTSUPP || errno == EINVAL || errno == ESPIPE)) tryFirst_ = false;
    break;  // full for now (EAGAIN), unsupported, or an error the loop below reports
  }
  while (!data.empty()) {
    auto stop = waitReady(fd_, POLLOUT, stopFd_, "writing output");
    if (!stop) return utilz::Fail(stop.error());
    if (*stop) return utilz::Fail(utilz::ErrCanceled());
    ssize_t n = 0;
    if (tryFirst_) {
      // As much as the pipe has room for now, in one write that cannot block: a long
      // answer goes out in pieces as large as the reader drains, not a page at a time
      // with a poll and a wake-up of the reader for each page.
      iovec iov{const_cast<char*>(data.data()), data.size()};
      n = ::pwritev2(fd_, &iov, 1, -1, RWF_NOWAIT);
    } else {
      n = ::write(fd_, data.data(), std::min(data.size(), kWriteChunk));
    }
    if (n < 0) {
      if (errno == EINTR || errno == EAGAIN || errno == EWOULDBLOCK) continue;
      return utilz::Fail(sysError("writing output", errno));
    }
    data.remove_prefix(static_cast<size_t>(n));
  }
  return {};
}

}  // namespace mcp
