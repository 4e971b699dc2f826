// Test support: runs a program as a child process with given arguments, environment
// and standard input, and collects its standard output, standard error and exit status.
// The child can also be kept running, written to line by line and signalled.
//
// Used by tests only; each Process belongs to one test thread.
#pragma once

#include <sys/types.h>

#include <chrono>
#include <map>
#include <optional>
#include <string>
#include <vector>

namespace testsupport {

struct RunResult {
  int exitCode = -1;  // -1 when killed by a signal
  int signal = 0;
  std::string out;
  std::string err;
  bool timedOut = false;
};

class Process {
 public:
  // Starts `argv[0]` with exactly `env` as its environment. Standard input is a pipe
  // that stays open until CloseStdin. With `brokenStdout`, standard output is a pipe
  // whose reading end is already closed, as when a host has gone away.
  Process(const std::vector<std::string>& argv, const std::map<std::string, std::string>& env,
          bool brokenStdout = false);
  ~Process();
  Process(const Process&) = delete;
  Process& operator=(const Process&) = delete;

  bool Write(const std::string& data);
  void CloseStdin();
  void Signal(int signo);
  // Reads standard output until it holds a complete line more than before, or the time
  // is up; returns that line without its newline.
  std::optional<std::string> ReadLine(std::chrono::milliseconds timeout);
  // Waits for standard error to contain `text`.
  bool WaitForErr(const std::string& text, std::chrono::milliseconds timeout);
  // Closes nothing; waits for the exit (killing the child after `timeout`) and drains
  // both outputs.
  RunResult Wait(std::chrono::milliseconds timeout);

 private:
  void pump(std::chrono::milliseconds timeout);

  pid_t pid_ = -1;
  int in_ = -1, out_ = -1, err_ = -1;
  std::string outBuf_, errBuf_;
  size_t outPos_ = 0;
  bool reaped_ = false;
  RunResult result_;
};

// Runs to completion with `input` on standard input (then closed).
RunResult RunProcess(const std::vector<std::string>& argv,
                     const std::map<std::string, std::string>& env, const std::string& input = "",
                     std::chrono::milliseconds timeout = std::chrono::seconds(30));

}  // namespace testsupport
