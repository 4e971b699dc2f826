/*
 * Runs a program as a child process with its standard input and output on pipes, reads its output
 * line by line under deadlines, and stops it with escalating signals. Child owns the pid and the
 * parent's ends of both pipes; ReadLine keeps one buffer with offsets for consumed and already
 * scanned bytes, so a partial line survives between reads. Stop reaps the child once, and the
 * destructor calls it when nothing has yet. Free functions read Linux /proc files of any pid for
 * memory, threads, descriptor limits and CPU time, and SpawnToFirstLineMs joins start-up and the
 * first read to time start-up.
 */
#include "child.h"

#include <dirent.h>
#include <fcntl.h>
#include <poll.h>
#include <signal.h>
#include <spawn.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cerrno>
#include <cstring>
#include <fstream>
#include <sstream>
#include <stdexcept>
#include <thread>

namespace suite {
namespace {

// Reads errno when called, so it must come before any other call that may change errno.
std::runtime_error sysFail(const std::string& what) {
  return std::runtime_error(what + ": " + std::strerror(errno));
}

// The pointers point into v's strings and stay valid only while v is alive and unchanged; the
// trailing null ends the array as posix_spawn requires.
std::vector<char*> cStrings(const std::vector<std::string>& v) {
  std::vector<char*> out;
  for (const auto& s : v) out.push_back(const_cast<char*>(s.c_str()));
  out.push_back(nullptr);
  return out;
}

}  // namespace

double Millis(Clock::duration d) {
  return std::chrono::duration<double, std::milli>(d).count();
}

Child::Child(const std::vector<std::string>& argv, const std::vector<std::string>& env,
             const std::string& errFile) {
  int inPipe[2], outPipe[2];
  // Close-on-exec keeps all four ends out of the child except the two that the file actions
  // duplicate onto 0 and 1, because dup2 clears the flag on the new descriptor.
  if (pipe2(inPipe, O_CLOEXEC) != 0 || pipe2(outPipe, O_CLOEXEC) != 0) throw sysFail("pipe");
  posix_spawn_file_actions_t fa;
  posix_spawn_file_actions_init(&fa);
  posix_spawn_file_actions_adddup2(&fa, inPipe[0], 0);
  posix_spawn_file_actions_adddup2(&fa, outPipe[1], 1);
  // Standard error is opened inside the child and appended to, so several runs can share one file.
  posix_spawn_file_actions_addopen(&fa, 2, errFile.c_str(), O_WRONLY | O_CREAT | O_APPEND, 0644);
  auto args = cStrings(argv);
  auto envp = cStrings(env);
  // posix_spawn does not search PATH, so argv[0] must be a path.
  const int rc = posix_spawn(&pid_, argv[0].c_str(), &fa, nullptr, args.data(), envp.data());
  posix_spawn_file_actions_destroy(&fa);
  // The parent closes the child's ends; while the parent kept outPipe[1] open, reading out_ would
  // never see the end of output after the child exits.
  close(inPipe[0]);
  close(outPipe[1]);
  in_ = inPipe[1];
  out_ = outPipe[0];
  if (rc != 0) {
    // posix_spawn returns its error number instead of setting errno, so it is copied into errno
    // for sysFail's message.
    errno = rc;
    throw sysFail("starting " + argv[0]);
  }
  // ReadLine reads straight into spare capacity, so this reserve sets the size of the first reads.
  buf_.reserve(1 << 20);
}

Child::~Child() {
  if (!reaped_) Stop(std::chrono::seconds(5));
  if (in_ >= 0) close(in_);
  if (out_ >= 0) close(out_);
}

void Child::Write(std::string_view s) {
  while (!s.empty()) {
    const ssize_t n = ::write(in_, s.data(), s.size());
    // Interrupted writes are retried and partial writes continue from where they stopped.
    if (n < 0 && errno == EINTR) continue;
    if (n <= 0) throw sysFail("writing to the child");
    s.remove_prefix(static_cast<size_t>(n));
  }
}

std::string_view Child::ReadLine(std::chrono::milliseconds limit) {
  const auto deadline = Clock::now() + limit;
  for (;;) {
    // The search starts at scan_, so bytes already searched are not searched again. The returned
    // view points into buf_ and is valid only until the next call, which may erase or grow it.
    if (const size_t nl = buf_.find('\n', scan_); nl != std::string::npos) {
      const size_t begin = start_;
      start_ = scan_ = nl + 1;
      return std::string_view(buf_).substr(begin, nl - begin);
    }
    // No whole line yet: everything is marked scanned, then the consumed prefix is dropped.
    // Example: buffer "ab\ncd" with start_ 3 becomes "cd" with scan_ 2.
    scan_ = buf_.size();
    if (start_ > 0) {
      buf_.erase(0, start_);
      scan_ -= start_;
      start_ = 0;
    }
    const auto left =
        std::chrono::duration_cast<std::chrono::milliseconds>(deadline - Clock::now());
    // The deadline covers all polls and reads of this call together, not each read.
    if (left.count() <= 0) throw std::runtime_error("no answer from the child in time");
    pollfd p{out_, POLLIN, 0};
    const int pr = ::poll(&p, 1, static_cast<int>(left.count()));
    if (pr < 0 && errno == EINTR) continue;
    // A poll timeout loops back to the deadline check, which then throws.
    if (pr <= 0) continue;
    const size_t old = buf_.size();
    // Reads into the rest of the capacity or 256 KiB, whichever is more; with 1 MiB reserved and
    // 100 bytes held, up to 1 MiB minus 100 bytes.
    const size_t chunk = std::max<size_t>(buf_.capacity() - old, 256 << 10);
    buf_.resize(old + chunk);
    const ssize_t n = ::read(out_, buf_.data() + old, chunk);
    // The buffer is cut back to the bytes actually read before n is checked, so a failed read
    // leaves nothing behind.
    buf_.resize(old + static_cast<size_t>(std::max<ssize_t>(n, 0)));
    if (n < 0 && errno == EINTR) continue;
    // A read of zero means the child closed its output.
    if (n <= 0) throw std::runtime_error("the child's output ended");
  }
}

void Child::CloseInput() {
  // Closing the input gives the child end of file on its standard input, which is how Stop asks it
  // to finish.
  if (in_ >= 0) close(in_);
  in_ = -1;
}

int Child::Stop(std::chrono::milliseconds grace) {
  // Once the child has been reaped, this returns 0, not the earlier status.
  if (reaped_) return 0;
  CloseInput();
  int status = 0;
  const auto deadline = Clock::now() + grace;
  bool termed = false;
  for (;;) {
    const pid_t r = waitpid(pid_, &status, WNOHANG);
    // Polls every 2 ms; a waitpid error also ends the wait.
    if (r == pid_ || r < 0) break;
    if (!termed && Clock::now() > deadline) {
      kill(pid_, SIGTERM);
      termed = true;
    } else if (termed && Clock::now() > deadline + std::chrono::seconds(1)) {
      kill(pid_, SIGKILL);
    }
    std::this_thread::sleep_for(std::chrono::milliseconds(2));
  }
  reaped_ = true;
  return status;
}

Memory ReadMemory(pid_t pid) {
  // The values in /proc/PID/status are in kB, hence the division by 1024. An unreadable file
  // leaves both fields at zero.
  std::ifstream f("/proc/" + std::to_string(pid) + "/status");
  Memory m;
  std::string line;
  while (std::getline(f, line)) {
    std::istringstream in(line);
    std::string key;
    double kib = 0;
    in >> key >> kib;
    if (key == "VmHWM:") m.hwmMiB = kib / 1024;
    if (key == "VmRSS:") m.rssMiB = kib / 1024;
  }
  return m;
}

int ReadThreads(pid_t pid) {
  std::ifstream f("/proc/" + std::to_string(pid) + "/status");
  std::string line;
  while (std::getline(f, line)) {
    // substr(8) skips "Threads:", and stoi skips the blanks before the number.
    if (line.starts_with("Threads:")) return std::stoi(line.substr(8));
  }
  return -1;
}

long OpenFileLimit(pid_t pid) {
  std::ifstream f("/proc/" + std::to_string(pid) + "/limits");
  std::string line;
  constexpr std::string_view kName = "Max open files";
  while (std::getline(f, line)) {
    // The first number after the name is the soft limit, the column before the hard one.
    if (line.starts_with(kName)) return std::stol(line.substr(kName.size()));
  }
  return -1;
}

size_t OpenFiles(pid_t pid) {
  size_t n = 0;
  if (DIR* d = opendir(("/proc/" + std::to_string(pid) + "/fd").c_str())) {
    while (dirent* e = readdir(d)) n += e->d_name[0] != '.';
    closedir(d);
  }
  return n;
}

CpuTime ReadCpu(pid_t pid) {
  CpuTime t;
  const std::string dir = "/proc/" + std::to_string(pid);
  {
    std::ifstream f(dir + "/stat");
    std::string all((std::istreambuf_iterator<char>(f)), {});
    // The command name may hold blanks; the fields after it start past the last ')'.
    std::istringstream in(all.substr(all.rfind(')') + 2));
    std::string field;
    double utime = 0, stime = 0;
    for (int i = 3; i <= 15 && in >> field; ++i) {
      if (i == 14) utime = std::stod(field);
      if (i == 15) stime = std::stod(field);
    }
    // For example, 250 ticks at 100 ticks per second give 2500 ms.
    t.tickMs = (utime + stime) * 1000.0 / static_cast<double>(sysconf(_SC_CLK_TCK));
  }
  if (DIR* d = opendir((dir + "/task").c_str())) {
    while (dirent* e = readdir(d)) {
      if (e->d_name[0] == '.') continue;
      std::ifstream f(dir + "/task/" + e->d_name + "/schedstat");
      double ns = 0;
      // The first field of schedstat is the thread's time on a CPU in nanoseconds. Threads that
      // have already ended are not counted.
      if (f >> ns) t.schedMs += ns / 1e6;
    }
    closedir(d);
  }
  return t;
}

double SpawnToFirstLineMs(const std::vector<std::string>& argv, const std::vector<std::string>& env,
                          const std::string& errFile, std::string* firstLine) {
  // The clock starts before the spawn, so the time includes starting the process.
  const auto t0 = Clock::now();
  Child c(argv, env, errFile);
  const std::string_view line = c.ReadLine(std::chrono::seconds(30));
  const double ms = Millis(Clock::now() - t0);
  // Copied before Stop, because the view points into the child's buffer.
  if (firstLine) *firstLine = std::string(line);
  c.Stop(std::chrono::seconds(5));
  return ms;
}

}  // namespace suite
