// One MCP conversation over a line channel: the protocol state (initialize, the
// negotiated version, the declared capabilities), dispatch of each request through a
// table of methods, the calls in flight and their cancellation, and the writers.
//
// Threads that come here:
//  - the reader (HandleLine, Handle, HandleTooLong, Close), one thread at a time: a line
//    channel's reader, or a listener's network threads under the session's lock; it
//    parses, answers most requests
//    inline, and hands tools/call to the worker pool (5 workers, 100 queued; when the
//    queue is full the call runs on the reader) and resources/read to a task of its own;
//  - the workers and tasks, which run handlers and write their responses;
//  - the notification writer, which writes list_changed notifications so that
//    registration never waits for the output;
//  - any thread registering tools (ToolsChanged, through the Server).
// A handler's requests to the client (ClientPeer) block only its own worker, which lends
// its place in the pool meanwhile (WorkerPool::Blocking): the reader hands each response
// to the Outbound, which wakes the waiter.
// Every line goes through the session's Output, which keeps lines whole and, for
// transports with a channel per request, routes each line by the request it belongs to.
//
// Answer size. A tools/call answer whose JSON-RPC line (escaping included, the line feed
// not) would be longer than kMaxToolAnswerLine is not sent: the call is answered instead
// with an isError result whose one text item gives the size and asks for less. The
// official TypeScript client, which most hosts embed, closes the connection and ends the
// server when one line passes 10 MiB; the margin leaves room for what the host's buffer
// holds beside the line. Errors and resource reads are not limited here. In a batch the
// limit holds for each answer, not for the array.
//
// Internal to the MCP layer: the rest of the program uses Listen, ServeStdio or ServeHTTP.
#pragma once

#include <atomic>
#include <condition_variable>
#include <deque>
#include <functional>
#include <memory>
#include <mutex>
#include <optional>
#include <string>
#include <string_view>
#include <thread>
#include <unordered_map>

#include "mcp/jsonrpc.h"
#include "mcp/line_io.h"
#include "mcp/logger.h"
#include "mcp/outbound.h"
#include "mcp/server.h"
#include "mcp/worker_pool.h"
#include "utilz/context.h"

namespace mcp {

// Protocol versions this layer speaks, newest first.
inline constexpr std::string_view kProtocolVersions[] = {"2025-11-25", "2025-06-18", "2025-03-26",
                                                         "2024-11-05"};
inline constexpr size_t kToolWorkers = 5;
inline constexpr size_t kToolQueue = 100;
// Resource reads in flight at once; one more waits on the reader.
inline constexpr size_t kResourceTasks = 32;
// The longest tools/call answer line sent whole, in bytes (8 MiB).
inline constexpr size_t kMaxToolAnswerLine = 8 << 20;

// Where a session's messages go.
class Output {
 public:
  virtual ~Output() = default;
  // `about` is the id text of the request the line belongs to (a request of this side
  // or a progress notification made while serving it), or empty for a line of the
  // session itself: a response the reader writes, a list_changed notification. A failure
  // is the end of the session's output.
  virtual utilz::Status Write(std::string line, std::string_view about) = 0;
};

// The Output of a line channel: every line in order, whatever it belongs to.
class LineOutput final : public Output {
 public:
  explicit LineOutput(LineWriter& out) : out_(out) {}
  utilz::Status Write(std::string line, std::string_view) override {
    return out_.WriteLine(std::move(line));
  }

 private:
  LineWriter& out_;
};

// Called exactly once per message: the response text, or nothing (a notification, a
// cancelled call).
using Reply = std::function<void(std::optional<std::string>)>;

// Where a session runs its work. A session of a line channel owns its threads: a pool
// for tool calls (kToolWorkers, kToolQueue), a thread per resource read and a writer of
// notifications, since its output may block. Sessions of a listener share one pool, run
// reads there too, and write notifications directly: their output never blocks, and a
// thousand idle sessions must not hold thousands of threads.
struct Shared {
  WorkerPool* pool = nullptr;
  // Calls and reads in flight at once in one session; one more is refused (the reader of
  // a listener must not wait for a worker).
  size_t maxInFlight = 16;
};

// What a client's initialize params say of it: the version negotiated (the one asked for
// when spoken here, else the newest) and whether it can be asked through a form.
ClientInfo ClientOf(const boost::json::object& initializeParams);

// The error of a request refused because the session or the pool is full.
inline constexpr int kBusy = -32000;

class Session {
 public:
  // `stop` (may be null) is signalled on the first output failure. With `shared`, the
  // session's work runs on the shared pool (see Shared).
  Session(Server& srv, const utilz::Context& ctx, Output& out, std::shared_ptr<StopPipe> stop,
          ErrorLogger log, std::optional<Shared> shared = std::nullopt);
  ~Session();
  Session(const Session&) = delete;
  Session& operator=(const Session&) = delete;

  // Reader: one line of input (blank lines are skipped here).
  void HandleLine(std::string_view line);
  // One decoded message whose answer goes to `reply` rather than to the output (a
  // transport with a channel per request). Batches are the caller's to refuse.
  void Handle(boost::json::value&& message, Reply reply);
  // Reader: a line longer than `limit` bytes was thrown away unread.
  void HandleTooLong(size_t limit);
  // Reader, at the end of serving: cancels every call in flight and returns once all of
  // them have finished. Output failures after this point are not reported.
  void Close();
  // The first output failure while serving; it also signals the stop pipe.
  std::optional<utilz::Error> WriteError() const;

  // Any thread (through the Server): the tool list changed.
  void ToolsChanged();

 private:
  struct Call;
  struct Batch;
  class Peer;
  enum class Capability { kNone, kTools, kResources, kSubscribe };
  struct Method {
    std::string_view name;
    void (Session::*handle)(jsonrpc::Request&, Reply&);
    Capability needs;
  };
  static const Method kMethods[];

  void dispatch(boost::json::value&& v, Reply reply, bool inBatch);
  void handleBatch(boost::json::array& batch);
  void handleRequest(jsonrpc::Request& req, Reply& reply, bool inBatch);
  void handleNotification(jsonrpc::Notification& n);
  bool declared(Capability c) const;

  void initialize(jsonrpc::Request& req, Reply& reply);
  void ping(jsonrpc::Request& req, Reply& reply);
  void listTools(jsonrpc::Request& req, Reply& reply);
  void callTool(jsonrpc::Request& req, Reply& reply);
  void listResources(jsonrpc::Request& req, Reply& reply);
  void listTemplates(jsonrpc::Request& req, Reply& reply);
  void readResource(jsonrpc::Request& req, Reply& reply);
  void subscribe(jsonrpc::Request& req, Reply& reply);

  std::string runTool(const Server::ToolEntry& tool, const utilz::Context& ctx,
                      const CallToolRequest& req, const std::string& idText);
  std::string runResource(const ResourceHandler& handler, const utilz::Context& ctx,
                          const ReadResourceRequest& req, const std::string& idText);

  std::pair<std::shared_ptr<Call>, utilz::Context> startCall(const std::string& idText);
  void endCall(const std::string& idText, const std::shared_ptr<Call>& call);

  void send(std::string line, std::string_view about = {});
  // Runs `job` on the shared pool: false when it could not be taken (the pool or the
  // session's share of it is full); the job is then dropped unrun.
  bool submit(std::function<void()> job);
  void jobDone();
  void refuseBusy(const std::shared_ptr<Call>& state, const std::string& idText, Reply& reply);
  void notifierLoop();

  Server& srv_;
  Output& out_;
  std::shared_ptr<StopPipe> stop_;
  ErrorLogger log_;
  utilz::Context callsCtx_;
  std::function<void()> cancelCalls_;

  // Reader-only protocol state; client_ is written before initialize is answered, so
  // before any call that reads it starts.
  bool initializeAnswered_ = false;
  std::string version_;
  ClientInfo client_;
  bool toolsDeclared_ = false;
  bool resourcesDeclared_ = false;
  // Read by ToolsChanged on registering threads.
  std::atomic<bool> initialized_{false};
  std::atomic<bool> closing_{false};

  std::mutex callsMu_;
  std::unordered_map<std::string, std::shared_ptr<Call>> calls_;  // by id text

  mutable std::mutex errMu_;
  std::optional<utilz::Error> writeErr_;

  std::mutex notifyMu_;
  std::condition_variable notifyCv_;
  std::deque<std::string> notifyQueue_;
  bool notifyClosed_ = false;
  std::thread notifier_;  // only with threads of its own

  // The work in flight on a shared pool, which Close waits out.
  const std::optional<Shared> shared_;
  std::mutex jobsMu_;
  std::condition_variable jobsCv_;
  size_t jobs_ = 0;

  Outbound outbound_;

  // Declared last: destroyed first, so no job outlives the state above. Empty where the
  // pool is shared.
  std::optional<TaskGroup> tasks_;
  std::optional<WorkerPool> pool_;
};

}  // namespace mcp
