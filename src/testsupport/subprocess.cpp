/*
 * Runs a child program over three pipes and collects what it prints. The constructor forks and
 * execs, keeping the parent's ends. pump is the only place that reads: it appends whatever stdout
 * and stderr hold to outBuf_ and errBuf_, and closes a pipe at end of file. ReadLine, WaitForErr
 * and Wait each loop on pump until their condition holds or time runs out. They share the buffers,
 * so a line ReadLine already returned is still in the output Wait reports.
 */
#include "testsupport/subprocess.h"

#include <fcntl.h>
#include <poll.h>
#include <signal.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cerrno>
#include <cstring>
#include <stdexcept>

namespace testsupport {

using Clock = std::chrono::steady_clock;

Process::Process(const std::vector<std::string>& argv,
                 const std::map<std::string, std::string>& env, bool brokenStdout) {
  ::signal(SIGPIPE, SIG_IGN);  // a child that exits early must not kill the test
  int in[2], out[2], err[2];
  // O_CLOEXEC keeps the pipes out of the exec'd program; the copies dup2 makes onto 0, 1 and 2
  // lack the flag and survive.
  if (::pipe2(in, O_CLOEXEC) || ::pipe2(out, O_CLOEXEC) || ::pipe2(err, O_CLOEXEC)) {
    throw std::runtime_error("pipe failed");
  }
  // Both arrays are built before fork, so the child only calls dup2, execve and _exit; cargv
  // points into argv's own strings.
  std::vector<std::string> envStrings;
  for (const auto& [k, v] : env) envStrings.push_back(k + "=" + v);
  std::vector<char*> cargv, cenv;
  for (const auto& a : argv) cargv.push_back(const_cast<char*>(a.c_str()));
  cargv.push_back(nullptr);
  for (auto& e : envStrings) cenv.push_back(e.data());
  cenv.push_back(nullptr);

  pid_ = ::fork();
  if (pid_ < 0) throw std::runtime_error("fork failed");
  // In the child, a failed execve exits with 127, which Wait reports as the exit code.
  if (pid_ == 0) {
    ::dup2(in[0], 0);
    ::dup2(out[1], 1);
    ::dup2(err[1], 2);
    ::execve(cargv[0], cargv.data(), cenv.data());
    ::_exit(127);
  }
  ::close(in[0]);
  ::close(out[1]);
  ::close(err[1]);
  in_ = in[1];
  out_ = out[0];
  err_ = err[0];
  // SIGPIPE stays ignored across exec, so the child's writes to this stdout fail with EPIPE
  // instead of killing it.
  if (brokenStdout) {
    ::close(out_);
    out_ = -1;
  } else {
    ::fcntl(out_, F_SETFL, O_NONBLOCK);
  }
  ::fcntl(err_, F_SETFL, O_NONBLOCK);
}

Process::~Process() {
  if (!reaped_ && pid_ > 0) {
    ::kill(pid_, SIGKILL);
    ::waitpid(pid_, nullptr, 0);
  }
  for (int fd : {in_, out_, err_}) {
    if (fd >= 0) ::close(fd);
  }
}

bool Process::Write(const std::string& data) {
  size_t done = 0;
  while (done < data.size()) {
    const ssize_t n = ::write(in_, data.data() + done, data.size() - done);
    if (n < 0 && errno == EINTR) continue;
    // Zero or an error such as EPIPE, once the child has closed its stdin, gives false, possibly
    // after part of data was written.
    if (n <= 0) return false;
    done += static_cast<size_t>(n);
  }
  return true;
}

void Process::CloseStdin() {
  if (in_ >= 0) ::close(in_);
  in_ = -1;
}

void Process::Signal(int signo) {
  ::kill(pid_, signo);
}

// Reads whatever is available on stdout and stderr, waiting at most `timeout`.
void Process::pump(std::chrono::milliseconds timeout) {
  pollfd fds[2] = {{out_, POLLIN, 0}, {err_, POLLIN, 0}};
  const int n = ::poll(fds, 2, static_cast<int>(timeout.count()));
  if (n <= 0) return;
  char buf[65536];
  for (int i = 0; i < 2; ++i) {
    // POLLHUP is included so the end of file gets read as 0 and the pipe closed; the inner loop
    // otherwise stops at EAGAIN, because the pipes are non-blocking.
    if (fds[i].fd < 0 || !(fds[i].revents & (POLLIN | POLLHUP | POLLERR))) continue;
    for (;;) {
      const ssize_t r = ::read(fds[i].fd, buf, sizeof buf);
      if (r > 0) {
        (i == 0 ? outBuf_ : errBuf_).append(buf, static_cast<size_t>(r));
        continue;
      }
      if (r == 0) {
        ::close(fds[i].fd);
        (i == 0 ? out_ : err_) = -1;
      }
      break;
    }
  }
}

std::optional<std::string> Process::ReadLine(std::chrono::milliseconds timeout) {
  const auto until = Clock::now() + timeout;
  for (;;) {
    // outPos_ marks what earlier calls returned; the buffer itself is never trimmed.
    const size_t nl = outBuf_.find('\n', outPos_);
    if (nl != std::string::npos) {
      std::string line = outBuf_.substr(outPos_, nl - outPos_);
      outPos_ = nl + 1;
      return line;
    }
    const auto left = std::chrono::duration_cast<std::chrono::milliseconds>(until - Clock::now());
    // Once stdout is at end of file, a last line without a newline is never returned.
    if (left.count() <= 0 || (out_ < 0)) return std::nullopt;
    pump(left);
  }
}

bool Process::WaitForErr(const std::string& text, std::chrono::milliseconds timeout) {
  const auto until = Clock::now() + timeout;
  while (errBuf_.find(text) == std::string::npos) {
    const auto left = std::chrono::duration_cast<std::chrono::milliseconds>(until - Clock::now());
    if (left.count() <= 0 || (err_ < 0 && out_ < 0)) return false;
    if (err_ < 0) return false;
    pump(std::min(left, std::chrono::milliseconds(50)));
  }
  return true;
}

RunResult Process::Wait(std::chrono::milliseconds timeout) {
  const auto until = Clock::now() + timeout;
  int status = 0;
  while (!reaped_) {
    const pid_t r = ::waitpid(pid_, &status, WNOHANG);
    if (r == pid_) {
      reaped_ = true;
      break;
    }
    if (Clock::now() >= until) {
      result_.timedOut = true;
      ::kill(pid_, SIGKILL);
      ::waitpid(pid_, &status, 0);
      reaped_ = true;
      break;
    }
    // Reading while waiting keeps a child that prints a lot from blocking on a full pipe.
    pump(std::chrono::milliseconds(20));
  }
  // After the exit, this drains until a 200 ms pump brings nothing new.
  while (out_ >= 0 || err_ >= 0) {
    const size_t before = outBuf_.size() + errBuf_.size();
    pump(std::chrono::milliseconds(200));
    if (outBuf_.size() + errBuf_.size() == before) break;  // a grandchild may hold the pipe
  }
  // A signalled child keeps exitCode at -1 and sets signal instead, for example 9 after the
  // SIGKILL of a timeout.
  if (WIFEXITED(status)) {
    result_.exitCode = WEXITSTATUS(status);
  } else if (WIFSIGNALED(status)) {
    result_.signal = WTERMSIG(status);
  }
  result_.out = outBuf_;
  result_.err = errBuf_;
  return result_;
}

RunResult RunProcess(const std::vector<std::string>& argv,
                     const std::map<std::string, std::string>& env, const std::string& input,
                     std::chrono::milliseconds timeout) {
  Process p(argv, env);
  p.Write(input);
  p.CloseStdin();
  return p.Wait(timeout);
}

}  // namespace testsupport
