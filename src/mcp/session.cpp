/*
 * Runs one client connection's MCP protocol over a Server. Each incoming line is repaired, parsed
 * and classified. Requests go to the handler named in kMethods, notifications change session
 * state, and responses go to the outbound tracker for requests this session sent. Tool calls and
 * resource reads run off the reader: either on the session's own pool and task group, or, for a
 * shared session, on a shared pool capped by maxInFlight. Each is recorded in calls_ so
 * notifications/cancelled can cancel its context and drop its answer. Every line leaves through
 * send, which keeps the first write failure and signals stop. Close cancels all work and waits for
 * it before the session goes away.
 */
#include "mcp/session.h"

#include <algorithm>
#include <exception>
#include <system_error>

#include "utilz/format.h"
#include "utilz/json.h"
#include "utilz/text.h"

namespace mcp {
namespace {

namespace json = boost::json;
using jsonrpc::RPCError;

// Batches are accepted only when the negotiated version equals this one exactly; any other version
// refuses them.
constexpr std::string_view kBatchVersion = "2025-03-26";
constexpr std::string_view kEmptyResult = "{}";

std::string errorReply(const std::string& idText, int code, std::string message,
                       std::optional<json::value> data = std::nullopt) {
  return jsonrpc::EncodeError(idText, RPCError{code, std::move(message), std::move(data)});
}

std::string invalidParams(const std::string& idText, std::string_view what) {
  return errorReply(idText, jsonrpc::kInvalidParams, utilz::Format("invalid params: %s", what));
}

// A line of only spaces, tabs and CRs, or an empty one, is ignored instead of being answered with
// a parse error.
bool isBlank(std::string_view s) {
  return std::all_of(s.begin(), s.end(), [](char c) { return c == ' ' || c == '\t' || c == '\r'; });
}

// This layer hands out no cursors, so any cursor a client sends is one it made up.
bool hasCursor(const json::object& params) {
  return params.contains("cursor");
}

// Each item writes its type and text even when empty; "isError" appears only when it is true.
std::string encodeToolResult(const CallToolResult& r) {
  std::string out = R"({"content":[)";
  for (size_t i = 0; i < r.content.size(); ++i) {
    if (i) out.push_back(',');
    out.append(R"({"type":)");
    utilz::AppendJSONString(out, r.content[i].type);
    out.append(R"(,"text":)");
    utilz::AppendJSONString(out, r.content[i].text);
    out.push_back('}');
  }
  out.push_back(']');
  if (r.isError) out.append(R"(,"isError":true)");
  out.push_back('}');
  return out;
}

// mimeType is omitted when empty, but text is always written.
std::string encodeContents(const std::vector<ResourceContents>& contents) {
  std::string out = R"({"contents":[)";
  for (size_t i = 0; i < contents.size(); ++i) {
    const auto& c = contents[i];
    if (i) out.push_back(',');
    out.append(R"({"uri":)");
    utilz::AppendJSONString(out, c.uri);
    if (!c.mimeType.empty()) {
      out.append(R"(,"mimeType":)");
      utilz::AppendJSONString(out, c.mimeType);
    }
    out.append(R"(,"text":)");
    utilz::AppendJSONString(out, c.text);
    out.push_back('}');
  }
  out.append("]}");
  return out;
}

// Relies on params being an object, which handleRequest checks through paramsValid before any
// handler runs. Returns null when the key is missing or not a string.
const json::string* stringParam(const json::value& params, std::string_view key) {
  const auto* v = params.get_object().if_contains(key);
  return v == nullptr ? nullptr : v->if_string();
}

}  // namespace

// The client as one call's handler sees it: the session's requests, sent as lines of
// the call (`about` is its id text), with the call's progress token (JSON text, empty
// when the call carried none).
class Session::Peer final : public ClientPeer {
 public:
  Peer(Session& s, std::string about, std::string progressToken)
      : s_(s), about_(std::move(about)), progressToken_(std::move(progressToken)) {}

  // Both flags are read at call time, so a handler running before notifications/initialized
  // arrived gets false.
  bool CanElicit() const override { return s_.client_.formElicitation && s_.initialized_; }

  utilz::Result<json::value> Request(const utilz::Context& ctx, std::string_view method,
                                     std::string_view paramsJSON,
                                     std::chrono::steady_clock::duration timeout,
                                     std::string_view progressMessage) const override {
    Outbound::Wait w{.timeout = timeout};
    // Progress goes only to calls that carried a token. The token is spliced in as raw JSON text,
    // so a string token keeps its quotes and a number stays bare.
    if (!progressToken_.empty()) {
      w.tickEvery = kProgressInterval;
      // n belongs to this Request, so progress counts from 1 again for each client request a
      // handler makes. Each notification is tagged with the call's id text.
      w.tick = [this, progressMessage, n = 0]() mutable {
        std::string params = R"({"progressToken":)";
        params.append(progressToken_).append(R"(,"progress":)").append(std::to_string(++n));
        params.append(R"(,"message":)");
        utilz::AppendJSONString(params, progressMessage);
        params.push_back('}');
        s_.send(jsonrpc::EncodeNotification("notifications/progress", params), about_);
      };
    }
    // The answer may be a person's, minutes away: the pool runs another worker meanwhile.
    const WorkerPool::Blocking waiting;
    // The request line itself also goes through send with the call's id text, so a failed write is
    // recorded like any other.
    return s_.outbound_.Call(ctx, method, paramsJSON, w,
                             [this](std::string line) { s_.send(std::move(line), about_); });
  }

 private:
  Session& s_;
  const std::string about_;
  const std::string progressToken_;
};

struct Session::Call {
  // Cancels the call's context; the Call is shared by calls_ and the running job, so either side
  // can reach it.
  std::function<void()> cancel;
  // Set by notifications/cancelled: the client gave up, so no response is sent.
  std::atomic<bool> abandoned{false};
};

// Collects the responses of one batch; the last reply writes them as one array, in the
// order of the requests (clients match by id, but a stable order reads better in logs).
struct Session::Batch {
  Session* session;
  std::mutex mu;
  // The count of replies still due, plus one share held by the reader while it dispatches.
  size_t pending;
  // Indexed by position in the batch; a slot stays empty for a notification, a response or a
  // dropped answer.
  std::vector<std::optional<std::string>> responses;

  void Add(size_t slot, std::optional<std::string> r) {
    std::string line;
    {
      std::lock_guard lock(mu);
      if (r) responses[slot] = std::move(r);
      // Every Add counts down, including those with no response, so notifications and abandoned
      // calls still let the batch finish.
      if (--pending > 0) return;
      for (auto& resp : responses) {
        if (!resp) continue;
        line.push_back(line.empty() ? '[' : ',');
        line.append(*resp);
      }
      // A batch made only of notifications and responses sends nothing.
      if (line.empty()) return;
      line.push_back(']');
    }
    // Written after the lock is released, so a slow write never holds up the batch's other
    // replies.
    session->send(std::move(line));
  }
};

// Each method names the capability it needs. A method whose capability this session did not
// declare is answered as not found. Subscribe and unsubscribe share one handler.
const Session::Method Session::kMethods[] = {
    {"initialize", &Session::initialize, Capability::kNone},
    {"ping", &Session::ping, Capability::kNone},
    {"tools/list", &Session::listTools, Capability::kTools},
    {"tools/call", &Session::callTool, Capability::kTools},
    {"resources/list", &Session::listResources, Capability::kResources},
    {"resources/templates/list", &Session::listTemplates, Capability::kResources},
    {"resources/read", &Session::readResource, Capability::kResources},
    {"resources/subscribe", &Session::subscribe, Capability::kSubscribe},
    {"resources/unsubscribe", &Session::subscribe, Capability::kSubscribe},
};

Session::Session(Server& srv, const utilz::Context& ctx, Output& out,
                 std::shared_ptr<StopPipe> stop, ErrorLogger log, std::optional<Shared> shared)
    : srv_(srv),
      out_(out),
      stop_(std::move(stop)),
      log_(std::move(log)),
      callsCtx_(utilz::Context::Background()),
      shared_(shared) {
  // Every call's context derives from this one, so Close's cancelCalls_ reaches all of them, as
  // does cancellation of the serving context.
  auto c = utilz::Context::WithCancel(ctx);
  callsCtx_ = c.ctx;
  cancelCalls_ = c.cancel;
  // A session without Shared owns its resource task group, its tool pool and a notifier thread. A
  // shared session borrows the shared pool and writes notifications on the registering thread.
  if (!shared_) {
    tasks_.emplace(kResourceTasks);
    pool_.emplace(kToolWorkers, kToolQueue);
    notifier_ = std::thread([this] { notifierLoop(); });
  }
  // Attaching last means the notifier thread already exists when the first ToolsChanged can
  // arrive.
  srv_.attach(this);
}

Session::~Session() {
  Close();
}

void Session::Close() {
  // The exchange makes Close run once; the destructor's call then returns at once. The order
  // matters: detach first so no new notifications come, then cancel call contexts and close
  // outbound so handlers waiting on the client return. Next it waits for the pool, tasks and
  // shared jobs, which may still send. The notifier stops last, after draining its queue.
  if (closing_.exchange(true)) return;
  srv_.detach(this);
  cancelCalls_();
  outbound_.Close();
  if (pool_) pool_->Shutdown();
  if (tasks_) tasks_->Wait();
  {
    std::unique_lock lock(jobsMu_);
    jobsCv_.wait(lock, [this] { return jobs_ == 0; });
  }
  {
    std::lock_guard lock(notifyMu_);
    notifyClosed_ = true;
  }
  notifyCv_.notify_all();
  if (notifier_.joinable()) notifier_.join();
}

std::optional<utilz::Error> Session::WriteError() const {
  std::lock_guard lock(errMu_);
  return writeErr_;
}

void Session::send(std::string line, std::string_view about) {
  auto st = out_.Write(std::move(line), about);
  // Nothing is recorded when the write succeeded, the session is closing, or the error is a
  // cancellation. Otherwise only the first error is kept, and stop_ is signalled so serving ends.
  if (st || closing_ || utilz::IsCancellation(st.error())) return;
  {
    std::lock_guard lock(errMu_);
    if (!writeErr_) writeErr_ = st.error();
  }
  if (stop_) stop_->Signal();
}

void Session::ToolsChanged() {
  // Only sessions that received notifications/initialized are told.
  if (!initialized_) return;
  if (shared_) {
    // An output that never blocks takes the line on the registering thread.
    if (!closing_) send(jsonrpc::EncodeNotification("notifications/tools/list_changed"));
    return;
  }
  {
    std::lock_guard lock(notifyMu_);
    if (notifyClosed_) return;
    notifyQueue_.push_back(jsonrpc::EncodeNotification("notifications/tools/list_changed"));
  }
  notifyCv_.notify_one();
}

void Session::notifierLoop() {
  std::unique_lock lock(notifyMu_);
  for (;;) {
    // The loop returns only when closed and the queue is empty, so lines queued before Close are
    // still written. The lock is dropped around send so ToolsChanged is never held up by a slow
    // write.
    notifyCv_.wait(lock, [this] { return notifyClosed_ || !notifyQueue_.empty(); });
    if (notifyQueue_.empty()) return;
    std::string line = std::move(notifyQueue_.front());
    notifyQueue_.pop_front();
    lock.unlock();
    send(std::move(line));
    lock.lock();
  }
}

void Session::HandleLine(std::string_view line) {
  if (isBlank(line)) return;
  // Repairing bad bytes before parsing keeps the rest of the message, its id included.
  std::string repaired;
  // Invalid bytes are replaced; `repaired` owns the new text that `line` now views.
  if (!utilz::ValidUTF8(line)) {
    repaired = utilz::SanitizeUTF8(line);
    line = repaired;
  }
  auto parsed = utilz::ParseJSON(line);
  if (!parsed) {
    // No id can be known from an unparsable line, so the error carries a null id.
    send(jsonrpc::EncodeError(
        std::nullopt, RPCError{jsonrpc::kParseError, "parse error: " + parsed.error().Text(), {}}));
    return;
  }
  if (auto* batch = parsed->if_array()) {
    handleBatch(*batch);
    return;
  }
  dispatch(
      std::move(*parsed),
      [this](std::optional<std::string> r) {
        // Notifications, responses and dropped answers produce no reply.
        if (r) send(std::move(*r));
      },
      false);
}

void Session::Handle(json::value&& message, Reply reply) {
  dispatch(std::move(message), std::move(reply), false);
}

void Session::HandleTooLong(size_t limit) {
  // The oversized line is never parsed, so its id is unknown and the error carries a null id.
  send(jsonrpc::EncodeError(
      std::nullopt,
      RPCError{jsonrpc::kInvalidRequest,
               utilz::Format("invalid request: message too large (the limit is %d bytes)", limit),
               {}}));
}

void Session::handleBatch(json::array& batch) {
  // Refused before initialize was answered, and for every version other than kBatchVersion.
  if (!initializeAnswered_ || version_ != kBatchVersion) {
    send(jsonrpc::EncodeError(
        std::nullopt,
        RPCError{jsonrpc::kInvalidRequest,
                 "invalid request: batches are not part of the negotiated protocol version",
                 {}}));
    return;
  }
  if (batch.empty()) {
    send(jsonrpc::EncodeError(
        std::nullopt, RPCError{jsonrpc::kInvalidRequest, "invalid request: empty batch", {}}));
    return;
  }
  // One extra share for the reader, so an early answer cannot complete the batch while
  // later elements are still being dispatched.
  auto b = std::make_shared<Batch>();
  b->session = this;
  b->pending = batch.size() + 1;
  b->responses.resize(batch.size());
  for (size_t i = 0; i < batch.size(); ++i) {
    dispatch(
        std::move(batch[i]), [b, i](std::optional<std::string> r) { b->Add(i, std::move(r)); },
        true);
  }
  // Releases the reader's share. Slot 0 keeps whatever it holds because the response passed is
  // empty.
  b->Add(0, std::nullopt);
}

void Session::dispatch(json::value&& v, Reply reply, bool inBatch) {
  // Notifications, invalid messages and responses call reply at once; for requests, handleRequest
  // and the method handlers answer.
  auto msg = jsonrpc::Classify(std::move(v));
  if (auto* req = std::get_if<jsonrpc::Request>(&msg)) {
    handleRequest(*req, reply, inBatch);
  } else if (auto* n = std::get_if<jsonrpc::Notification>(&msg)) {
    handleNotification(*n);
    reply(std::nullopt);
  } else if (auto* bad = std::get_if<jsonrpc::Invalid>(&msg)) {
    reply(jsonrpc::EncodeError(bad->idText, bad->error));
  } else if (auto* r = std::get_if<jsonrpc::Response>(&msg)) {
    // One nobody waits for (an unknown id, or a request given up) is dropped.
    outbound_.Deliver(std::move(*r));
    reply(std::nullopt);
  }
}

bool Session::declared(Capability c) const {
  switch (c) {
    case Capability::kNone:
      return true;
    case Capability::kTools:
      return toolsDeclared_;
    case Capability::kResources:
      return resourcesDeclared_;
    case Capability::kSubscribe:
      // Subscribe needs resources declared and also the server's subscribe option.
      return resourcesDeclared_ && srv_.Config().resourceSubscribe;
  }
  return false;
}

void Session::handleRequest(jsonrpc::Request& req, Reply& reply, bool inBatch) {
  // Until initialize is answered, only initialize and ping are served.
  if (!initializeAnswered_ && req.method != "initialize" && req.method != "ping") {
    reply(errorReply(req.idText, jsonrpc::kInvalidRequest, "server not initialized"));
    return;
  }
  const Method* m = nullptr;
  for (const auto& candidate : kMethods) {
    if (candidate.name == req.method) m = &candidate;
  }
  // An unknown method and a method whose capability was not declared get the same not-found error.
  if (m == nullptr || !declared(m->needs)) {
    reply(errorReply(req.idText, jsonrpc::kMethodNotFound,
                     utilz::Format("method not found: %s", req.method)));
    return;
  }
  if (inBatch && req.method == "initialize") {
    reply(errorReply(req.idText, jsonrpc::kInvalidRequest,
                     "invalid request: initialize must not be part of a batch"));
    return;
  }
  if (!req.paramsValid) {
    reply(invalidParams(req.idText, "params must be an object"));
    return;
  }
  (this->*(m->handle))(req, reply);
}

void Session::handleNotification(jsonrpc::Notification& n) {
  // Before initialize was answered there is no session to change.
  if (!initializeAnswered_ || !n.params.is_object()) return;
  if (n.method == "notifications/initialized") {
    initialized_ = true;
  } else if (n.method == "notifications/cancelled") {
    const auto* id = n.params.get_object().if_contains("requestId");
    // Only string and integer ids are looked up. calls_ is keyed by the request id's JSON text, so
    // the id is written back to text to match: 7 becomes 7, and "a" keeps its quotes.
    if (id == nullptr || !(id->is_string() || id->is_int64() || id->is_uint64())) return;
    std::shared_ptr<Call> call;
    {
      std::lock_guard lock(callsMu_);
      auto it = calls_.find(utilz::WriteJSON(*id));
      if (it == calls_.end()) return;
      call = it->second;
    }
    // Marking the call abandoned before cancelling means a job that has not replied yet drops its
    // answer, whether or not its handler finished.
    call->abandoned = true;
    call->cancel();
  }
}

ClientInfo ClientOf(const json::object& initializeParams) {
  ClientInfo client;
  // A missing or unknown version falls back to kProtocolVersions[0]; a listed one is taken as
  // asked.
  client.protocolVersion = std::string(kProtocolVersions[0]);
  const auto* asked = initializeParams.if_contains("protocolVersion");
  for (auto v : kProtocolVersions) {
    if (asked && asked->is_string() && asked->get_string() == v) client.protocolVersion = v;
  }
  if (const auto* caps = initializeParams.if_contains("capabilities"); caps && caps->is_object()) {
    const auto* e = caps->get_object().if_contains("elicitation");
    // Elicitation came with 2025-06-18; an empty object there means form mode.
    client.formElicitation = e && e->is_object() && client.protocolVersion >= "2025-06-18" &&
                             (e->get_object().empty() || e->get_object().contains("form"));
  }
  return client;
}

void Session::initialize(jsonrpc::Request& req, Reply& reply) {
  // A second initialize is refused, so capabilities and version stay fixed for the session.
  if (initializeAnswered_) {
    reply(errorReply(req.idText, jsonrpc::kInvalidRequest,
                     "invalid request: initialize was already answered"));
    return;
  }
  const json::string* asked = stringParam(req.params, "protocolVersion");
  if (asked == nullptr) {
    reply(invalidParams(req.idText, "\"protocolVersion\" must be a string"));
    return;
  }
  client_ = ClientOf(req.params.get_object());
  version_ = client_.protocolVersion;
  const ServerConfig& cfg = srv_.Config();
  std::optional<std::string> ownInstructions;
  // The hook runs before hasTools and hasResources, so what it registers counts toward the
  // declared capabilities.
  if (cfg.onInitialize) ownInstructions = cfg.onInitialize(client_);
  const std::string& instructions = ownInstructions ? *ownInstructions : cfg.instructions;
  // Declared once, at initialize. Registrations made later do not change what this session serves.
  toolsDeclared_ = cfg.toolsDeclared || srv_.hasTools();
  resourcesDeclared_ = cfg.resourcesDeclared || srv_.hasResources();

  std::string out = R"({"protocolVersion":)";
  utilz::AppendJSONString(out, version_);
  out.append(R"(,"capabilities":{)");
  if (toolsDeclared_) {
    out.append(R"("tools":{"listChanged":)").append(cfg.toolListChanged ? "true" : "false");
    out.push_back('}');
  }
  if (resourcesDeclared_) {
    if (toolsDeclared_) out.push_back(',');
    out.append(R"("resources":{"subscribe":)").append(cfg.resourceSubscribe ? "true" : "false");
    out.append(R"(,"listChanged":)").append(cfg.resourceListChanged ? "true" : "false");
    out.push_back('}');
  }
  out.append(R"(},"serverInfo":{"name":)");
  utilz::AppendJSONString(out, srv_.Name());
  out.append(R"(,"version":)");
  utilz::AppendJSONString(out, srv_.Version());
  out.push_back('}');
  if (!instructions.empty()) {
    out.append(R"(,"instructions":)");
    utilz::AppendJSONString(out, instructions);
  }
  out.push_back('}');
  // Set only after every check above passed, so a rejected initialize leaves the session able to
  // take another.
  initializeAnswered_ = true;
  reply(jsonrpc::EncodeResult(req.idText, out));
}

void Session::ping(jsonrpc::Request& req, Reply& reply) {
  reply(jsonrpc::EncodeResult(req.idText, kEmptyResult));
}

void Session::subscribe(jsonrpc::Request& req, Reply& reply) {
  // Both subscribe and unsubscribe only check the URI and answer {}; nothing is recorded.
  if (stringParam(req.params, "uri") == nullptr) {
    reply(invalidParams(req.idText, "\"uri\" must be a string"));
    return;
  }
  reply(jsonrpc::EncodeResult(req.idText, kEmptyResult));
}

void Session::listTools(jsonrpc::Request& req, Reply& reply) {
  // Any cursor is refused, since no listing is ever paged.
  if (hasCursor(req.params.get_object())) {
    reply(invalidParams(req.idText, "unknown cursor"));
    return;
  }
  reply(jsonrpc::EncodeResult(req.idText, srv_.toolListJSON()));
}

void Session::listResources(jsonrpc::Request& req, Reply& reply) {
  if (hasCursor(req.params.get_object())) {
    reply(invalidParams(req.idText, "unknown cursor"));
    return;
  }
  reply(jsonrpc::EncodeResult(req.idText, srv_.resourceListJSON()));
}

void Session::listTemplates(jsonrpc::Request& req, Reply& reply) {
  if (hasCursor(req.params.get_object())) {
    reply(invalidParams(req.idText, "unknown cursor"));
    return;
  }
  reply(jsonrpc::EncodeResult(req.idText, srv_.templateListJSON()));
}

void Session::callTool(jsonrpc::Request& req, Reply& reply) {
  json::object& params = req.params.get_object();
  const json::string* name = stringParam(req.params, "name");
  if (name == nullptr) {
    reply(invalidParams(req.idText, "\"name\" must be a string"));
    return;
  }
  CallToolRequest call{std::string(*name), {}};
  if (auto it = params.find("arguments"); it != params.end()) {
    if (!it->value().is_object()) {
      reply(invalidParams(req.idText, "\"arguments\" must be an object"));
      return;
    }
    // Moves the arguments out of req.params. The name was already copied, so the later reads of
    // params look only at _meta.
    call.arguments = std::move(it->value().get_object());
  }
  auto tool = srv_.findTool(call.name);
  // An unknown tool is an invalid-params error, not method-not-found.
  if (tool == nullptr) {
    reply(invalidParams(req.idText, utilz::Format("tool %q not found", call.name)));
    return;
  }
  std::string progressToken;
  if (const auto* meta = params.if_contains("_meta"); meta && meta->is_object()) {
    const auto* t = meta->get_object().if_contains("progressToken");
    if (t && (t->is_string() || t->is_int64() || t->is_uint64()))
      progressToken = utilz::WriteJSON(*t);
  }
  // The job captures the shared peer, so call.client stays valid for the handler's whole run.
  auto peer = std::make_shared<Peer>(*this, req.idText, std::move(progressToken));
  call.client = peer.get();
  // The call is registered before it is queued, so a cancellation that arrives while it waits
  // still finds it.
  auto [state, ctx] = startCall(req.idText);
  std::function<void()> job = [this, tool, call = std::move(call), peer, state, ctx,
                               idText = req.idText, reply]() mutable {
    std::optional<std::string> response;
    // A call cancelled while queued never runs its handler. endCall runs either way, and reply is
    // always called, with nothing when abandoned, so batch counts still fall.
    if (!state->abandoned) response = runTool(*tool, ctx, call, idText);
    endCall(idText, state);
    if (state->abandoned) response.reset();
    reply(std::move(response));
  };
  if (shared_) {
    // A shared session refuses the call when its in-flight cap is reached or the shared pool will
    // not take it.
    if (!submit(std::move(job))) refuseBusy(state, req.idText, reply);
    return;
  }
  if (!pool_->TrySubmit(job)) {
    // Running it here stalls reading, which is the back-pressure a flooding client needs.
    log_("Tool call queue full, processing synchronously");
    job();
  }
}

void Session::refuseBusy(const std::shared_ptr<Call>& state, const std::string& idText,
                         Reply& reply) {
  endCall(idText, state);
  reply(errorReply(idText, kBusy, "the server is busy: too many requests in flight; try again"));
}

bool Session::submit(std::function<void()> job) {
  {
    std::lock_guard lock(jobsMu_);
    // The job is counted before it is submitted, and jobDone uncounts it after it runs, so Close
    // can wait for jobs_ to reach zero. With maxInFlight 4 and four jobs running, a fifth is
    // refused.
    if (jobs_ >= shared_->maxInFlight) return false;
    ++jobs_;
  }
  std::function<void()> counted = [this, inner = std::move(job)]() mutable {
    inner();
    jobDone();
  };
  if (shared_->pool->TrySubmit(counted)) return true;
  // A refused job is uncounted here, because it will never run to uncount itself.
  jobDone();  // never to run: the caller answers for it
  return false;
}

void Session::jobDone() {
  std::lock_guard lock(jobsMu_);
  if (--jobs_ == 0) jobsCv_.notify_all();
}

void Session::readResource(jsonrpc::Request& req, Reply& reply) {
  const json::string* uri = stringParam(req.params, "uri");
  if (uri == nullptr) {
    reply(invalidParams(req.idText, "\"uri\" must be a string"));
    return;
  }
  auto found = srv_.findResource(*uri);
  if (!found) {
    json::object data;
    data["uri"] = *uri;
    reply(errorReply(req.idText, -32002, "Resource not found", json::value(std::move(data))));
    return;
  }
  // The template's variables move into the request; a fixed resource passes an empty map.
  ReadResourceRequest read{std::string(*uri), std::move(found->arguments)};
  auto [state, ctx] = startCall(req.idText);
  std::function<void()> task = [this, handler = std::move(found->handler), read = std::move(read),
                                state, ctx, idText = req.idText, reply]() mutable {
    std::optional<std::string> response;
    if (!state->abandoned) response = runResource(handler, ctx, read, idText);
    endCall(idText, state);
    if (state->abandoned) response.reset();
    reply(std::move(response));
  };
  if (shared_) {
    if (!submit(std::move(task))) refuseBusy(state, req.idText, reply);
    return;
  }
  try {
    // Without a shared pool, each read gets its own task in the session's group, and Close waits
    // on the group.
    tasks_->Spawn(task);
  } catch (const std::system_error&) {
    task();  // no thread to be had: answering late beats not answering
  }
}

std::string Session::runTool(const Server::ToolEntry& tool, const utilz::Context& ctx,
                             const CallToolRequest& req, const std::string& idText) {
  std::optional<std::string> thrown;
  // r needs a value before the try; a throwing handler leaves it untouched and the thrown path
  // returns first.
  utilz::Result<CallToolResult> r = utilz::Fail("tool handler gave no result");
  try {
    r = tool.handler(ctx, req);
  } catch (const std::exception& e) {
    thrown = e.what();
  } catch (...) {
    thrown = "unknown exception";
  }
  if (thrown) {
    // With recovery the exception's text reaches the client; without it, the text is only logged.
    if (srv_.Config().recovery) {
      return errorReply(idText, jsonrpc::kInternalError,
                        utilz::Format("panic recovered in %s tool handler: %v", req.name, *thrown));
    }
    // Without the recovery layer the client learns nothing of the cause, but an
    // exception still must not leave the worker thread.
    log_(utilz::Format("Unhandled exception in %s tool handler: %v", req.name, *thrown));
    return errorReply(idText, jsonrpc::kInternalError, "internal error");
  }
  // An error value from the handler becomes an internal error carrying its text.
  if (!r) return errorReply(idText, jsonrpc::kInternalError, r.error().Text());
  std::string line = jsonrpc::EncodeResult(idText, encodeToolResult(*r));
  // The limit applies to the whole encoded line. An oversized answer is replaced by an isError
  // result naming both sizes.
  if (line.size() <= kMaxToolAnswerLine) return line;
  // Only the whole line shows the size a host sees: escaping can make a text of a few
  // MiB several times as long.
  return jsonrpc::EncodeResult(
      idText,
      encodeToolResult(CallToolResult{
          {Content{"text", utilz::Format("the answer is %d bytes, more than the %d bytes a host "
                                         "takes in one message, so it was not sent; ask for less, "
                                         "such as one object or a narrower request",
                                         line.size(), kMaxToolAnswerLine)}},
          true}));
}

std::string Session::runResource(const ResourceHandler& handler, const utilz::Context& ctx,
                                 const ReadResourceRequest& req, const std::string& idText) {
  // Exceptions from a resource handler always become internal errors, whether or not recovery was
  // configured.
  try {
    auto r = handler(ctx, req);
    if (!r) return errorReply(idText, jsonrpc::kInternalError, r.error().Text());
    return jsonrpc::EncodeResult(idText, encodeContents(*r));
  } catch (const std::exception& e) {
    return errorReply(
        idText, jsonrpc::kInternalError,
        utilz::Format("panic recovered in resource handler for %s: %v", req.uri, e.what()));
  } catch (...) {
    return errorReply(idText, jsonrpc::kInternalError,
                      utilz::Format("panic recovered in resource handler for %s: %v", req.uri,
                                    "unknown exception"));
  }
}

std::pair<std::shared_ptr<Session::Call>, utilz::Context> Session::startCall(
    const std::string& idText) {
  // Derived from callsCtx_, so cancelling the session's calls also cancels this one.
  auto c = utilz::Context::WithCancel(callsCtx_);
  auto call = std::make_shared<Call>();
  call->cancel = c.cancel;
  std::lock_guard lock(callsMu_);
  // A repeated id replaces the earlier entry; endCall's identity check stops the earlier call's
  // end from removing the later one.
  calls_[idText] = call;
  return {call, c.ctx};
}

void Session::endCall(const std::string& idText, const std::shared_ptr<Call>& call) {
  {
    std::lock_guard lock(callsMu_);
    auto it = calls_.find(idText);
    if (it != calls_.end() && it->second == call) calls_.erase(it);
  }
  // Releases the call's context, which also detaches it from the session's.
  call->cancel();
}

}  // namespace mcp
