// Child processes of the driver: bv-sandbox and bv-mcp started on pipes, their standard
// output read line by line under a time limit, and what /proc says about them.
//
// The driver is a single-threaded reader of each child, except for the floor's own
// threads, which never touch a Child. Failures throw std::runtime_error; main reports
// them and ends the run.
#pragma once

#include <sys/types.h>

#include <chrono>
#include <string>
#include <string_view>
#include <vector>

namespace suite {

using Clock = std::chrono::steady_clock;

double Millis(Clock::duration d);

class Child {
 public:
  // Starts argv[0] (a path) with exactly `env` as its environment, standard input and
  // output on pipes and standard error appended to `errFile`.
  Child(const std::vector<std::string>& argv, const std::vector<std::string>& env,
        const std::string& errFile);
  ~Child();
  Child(const Child&) = delete;
  Child& operator=(const Child&) = delete;

  pid_t Pid() const { return pid_; }
  void Write(std::string_view s);
  // The next line of standard output without its line feed, valid until the next call.
  // Throws at the end of the output or when `limit` passes first.
  std::string_view ReadLine(std::chrono::milliseconds limit = std::chrono::seconds(120));
  void CloseInput();
  // Waits for the end; sends SIGTERM after `grace`, SIGKILL a second later. The exit
  // status as waitpid gives it.
  int Stop(std::chrono::milliseconds grace);

 private:
  pid_t pid_ = -1;
  int in_ = -1, out_ = -1;
  std::string buf_;
  size_t start_ = 0, scan_ = 0;
  bool reaped_ = false;
};

struct Memory {
  double hwmMiB = 0;  // VmHWM: the peak resident size so far
  double rssMiB = 0;  // VmRSS: the resident size now
};
Memory ReadMemory(pid_t pid);

// Threads: of /proc/PID/status.
int ReadThreads(pid_t pid);
// The soft limit of open files (/proc/PID/limits), and the descriptors open now.
long OpenFileLimit(pid_t pid);
size_t OpenFiles(pid_t pid);

struct CpuTime {
  double tickMs = 0;   // utime + stime, in clock ticks turned into milliseconds
  double schedMs = 0;  // the scheduler's run time of every thread, to the nanosecond
};
CpuTime ReadCpu(pid_t pid);

// The time from fork to the first line of output of a program started with `argv`.
double SpawnToFirstLineMs(const std::vector<std::string>& argv, const std::vector<std::string>& env,
                          const std::string& errFile, std::string* firstLine = nullptr);

}  // namespace suite
