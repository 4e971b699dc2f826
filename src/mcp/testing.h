// Test support for the MCP layer: a client end of a Listen session over two pipes, and a
// server with a small set of tools and resources whose behaviour the tests steer.
//
// Conn runs Listen on its own thread. Tests write raw bytes or lines, read the server's
// lines with a timeout, and collect the error logger's reports. To prove that nothing
// was written (after a notification, a refused batch), a test sends a ping "fence" and
// expects its answer as the very next line, instead of sleeping.
#pragma once

#include <fcntl.h>
#include <poll.h>
#include <unistd.h>

#include <atomic>
#include <chrono>
#include <condition_variable>
#include <cstdlib>
#include <mutex>
#include <optional>
#include <string>
#include <thread>
#include <vector>

#include "mcp/server.h"
#include "mcp/stdio.h"
#include "utilz/json.h"

namespace mcp::testing {

using namespace std::chrono_literals;

inline constexpr std::string_view kFence = R"({"jsonrpc":"2.0","id":"fence","method":"ping"})";
inline constexpr std::string_view kFenceAnswer = R"({"jsonrpc":"2.0","id":"fence","result":{}})";

inline std::string InitializeLine(std::string_view version = "2025-11-25") {
  return std::string(
             R"({"jsonrpc":"2.0","id":0,"method":"initialize","params":{"protocolVersion":")") +
         std::string(version) +
         R"(","capabilities":{},"clientInfo":{"name":"test","version":"0"}}})";
}
inline constexpr std::string_view kInitialized =
    R"({"jsonrpc":"2.0","method":"notifications/initialized"})";

class Conn {
 public:
  explicit Conn(Server& srv, utilz::Context ctx = utilz::Context::Background()) {
    int in[2], out[2];
    if (::pipe2(in, O_CLOEXEC) != 0 || ::pipe2(out, O_CLOEXEC) != 0) std::abort();
    serverIn_ = in[0];
    clientOut_ = in[1];
    clientIn_ = out[0];
    serverOut_ = out[1];
    StdioOptions opts{[this](std::string_view line) {
      std::lock_guard lock(mu_);
      errors_.emplace_back(line);
    }};
    thread_ = std::thread([this, &srv, ctx, opts] {
      result_ = Listen(srv, ctx, serverIn_, serverOut_, opts);
      done_ = true;
    });
  }

  ~Conn() {
    CloseInput();
    if (thread_.joinable()) thread_.join();
    for (int fd : {serverIn_, serverOut_, clientIn_}) {
      if (fd >= 0) ::close(fd);
    }
  }

  // Blocks until every byte is in the pipe (the server reads concurrently).
  void Write(std::string_view bytes) {
    while (!bytes.empty()) {
      const ssize_t n = ::write(clientOut_, bytes.data(), bytes.size());
      if (n <= 0) return;
      bytes.remove_prefix(static_cast<size_t>(n));
    }
  }
  void Send(std::string_view line) { Write(std::string(line) + "\n"); }

  // The next line, or nothing on timeout or end of output. BV_TEST_TIMEOUT_SCALE
  // stretches the wait for builds that run many times slower (ThreadSanitizer).
  std::optional<std::string> ReadLine(std::chrono::milliseconds timeout = 10s) {
    static const long scale = [] {
      const char* s = std::getenv("BV_TEST_TIMEOUT_SCALE");
      const long n = s ? std::strtol(s, nullptr, 10) : 1;
      return n > 0 ? n : 1L;
    }();
    const auto until = std::chrono::steady_clock::now() + timeout * scale;
    for (;;) {
      if (auto nl = buf_.find('\n'); nl != std::string::npos) {
        std::string line = buf_.substr(0, nl);
        buf_.erase(0, nl + 1);
        return line;
      }
      const auto left = std::chrono::duration_cast<std::chrono::milliseconds>(
          until - std::chrono::steady_clock::now());
      if (left.count() <= 0) return std::nullopt;
      pollfd p{clientIn_, POLLIN, 0};
      if (::poll(&p, 1, static_cast<int>(left.count())) <= 0) continue;
      char chunk[65536];
      const ssize_t n = ::read(clientIn_, chunk, sizeof chunk);
      if (n <= 0) return std::nullopt;
      buf_.append(chunk, static_cast<size_t>(n));
    }
  }

  std::vector<std::string> ReadLines(size_t n) {
    std::vector<std::string> lines;
    for (size_t i = 0; i < n; ++i) {
      auto l = ReadLine();
      if (!l) break;
      lines.push_back(*l);
    }
    return lines;
  }

  // Sends the fence and returns what came before its answer (empty when nothing did).
  std::vector<std::string> DrainToFence() {
    Send(kFence);
    std::vector<std::string> before;
    while (auto l = ReadLine()) {
      if (*l == kFenceAnswer) return before;
      before.push_back(*l);
    }
    before.push_back("<no fence answer>");
    return before;
  }

  // initialize (answer checked by the caller's expectations elsewhere) + initialized.
  void Initialize(std::string_view version = "2025-11-25") {
    Send(InitializeLine(version));
    ReadLine();
    Send(kInitialized);
  }

  void CloseInput() {
    if (clientOut_ >= 0) ::close(clientOut_);
    clientOut_ = -1;
  }
  // Closes the read end of the server's output, so its next write fails.
  void CloseOutput() {
    if (clientIn_ >= 0) ::close(clientIn_);
    clientIn_ = -1;
  }

  utilz::Status Wait() {
    if (thread_.joinable()) thread_.join();
    return result_;
  }

  // Ends the input, waits for Listen to return and gives every line written after what
  // was read so far. Deterministic: Listen has finished all its work by then.
  std::vector<std::string> Finish() {
    CloseInput();
    Wait();
    if (serverOut_ >= 0) ::close(serverOut_);
    serverOut_ = -1;
    std::vector<std::string> rest;
    while (auto l = ReadLine()) rest.push_back(*l);
    return rest;
  }
  bool Done() const { return done_; }

  std::vector<std::string> Errors() {
    std::lock_guard lock(mu_);
    return errors_;
  }

 private:
  int serverIn_ = -1, clientOut_ = -1, clientIn_ = -1, serverOut_ = -1;
  std::string buf_;
  std::thread thread_;
  utilz::Status result_;
  std::atomic<bool> done_{false};
  std::mutex mu_;
  std::vector<std::string> errors_;
};

// A gate that blocking tools wait on, so tests decide when they finish.
class Gate {
 public:
  void Open() {
    {
      std::lock_guard lock(mu_);
      open_ = true;
    }
    cv_.notify_all();
  }
  // Waits for Open or the context; returns true when opened.
  bool Wait(const utilz::Context& ctx) {
    uint64_t id = ctx.OnDone([this] {
      // Taking the lock orders this wake-up after the waiter's predicate check.
      { std::lock_guard lock(mu_); }
      cv_.notify_all();
    });
    std::unique_lock lock(mu_);
    ++waiting_;
    changed_.notify_all();
    cv_.wait(lock, [&] { return open_ || ctx.Done(); });
    --waiting_;
    const bool opened = open_;
    lock.unlock();
    ctx.Unregister(id);
    return opened;
  }
  // Blocks until `n` handlers are waiting.
  void AwaitWaiting(int n) {
    std::unique_lock lock(mu_);
    changed_.wait(lock, [&] { return waiting_ >= n; });
  }

 private:
  std::mutex mu_;
  std::condition_variable cv_, changed_;
  bool open_ = false;
  int waiting_ = 0;
};

inline CallToolResult TextResult(std::string s, bool isError = false) {
  return CallToolResult{{Content{"text", std::move(s)}}, isError};
}

inline boost::json::value Schema(std::string_view text) {
  return *utilz::ParseJSON(text);
}

}  // namespace mcp::testing
