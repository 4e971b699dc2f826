/*
 * Measures the program in its HTTP listening mode against a bare libcurl floor that makes the same
 * REST request to the sandbox. ListenerPart sets the order: it raises the driver's own descriptor
 * limit, creates caller tokens through the sandbox's control channel, starts the listener with a
 * usual soft limit, and then runs three stages on that one listener. The stages are one session
 * timed against the floor, eight sessions at once, and a thousand idle sessions with open event
 * streams; afterwards it stops the listener and fills the table from the Figures the stages
 * shared. Session wraps one MCP session on its own HttpConn, and atOnce runs threads that a latch
 * releases together.
 */
#include "listener.h"

#include <sys/resource.h>

#include <boost/json.hpp>
#include <cmath>
#include <cstdio>
#include <exception>
#include <fstream>
#include <iterator>
#include <latch>
#include <memory>
#include <stdexcept>
#include <thread>

#include "bare.h"
#include "child.h"
#include "wire.h"

namespace suite {
namespace {

namespace json = boost::json;
using namespace std::chrono_literals;

constexpr int kTokens = 4;
constexpr int kSessionsPerToken = 2;
// 4 tokens with 2 sessions each make 8 concurrent sessions.
constexpr int kSessions = kTokens * kSessionsPerToken;
constexpr int kIdleSessions = 1000;
// The soft limit of open files most systems give a process (a service manager's default,
// a login shell's): the program is started with it, whatever the driver's own, so that
// its idle sessions meet the limit a deployment would give it.
constexpr rlim_t kUsualFileLimit = 1024;

// Uses id 1, which is why Session numbers its later calls from 2.
constexpr std::string_view kInitialize =
    R"({"jsonrpc":"2.0","id":1,"method":"initialize","params":{"protocolVersion":"2025-06-18",)"
    R"("capabilities":{},"clientInfo":{"name":"bv-bench-suite","version":"1"}}})";
constexpr std::string_view kInitialized =
    R"({"jsonrpc":"2.0","method":"notifications/initialized"})";
// The listener writes its address to standard error after this prefix; stoi reads the digits that
// follow, for example 40123 from "40123/…", and stops at the first non-digit.
constexpr std::string_view kListening = "listen=\"http://127.0.0.1:";

std::string callerToken(int i) {
  return "bvat_bench_http_" + std::to_string(i);
}

// The callers' tokens, made through the control channel: Admin tokens with the admin
// token's site and areas, each with an owner of its own.
void makeTokens(const Setup& s) {
  // No token, and noAuth on the request: the control endpoint is called without a bearer header.
  BareClient c(s.url, s.caFile, "");
  if (c.Do("GET", "/_sandbox/tokens", {}, {}, true) != 200)
    throw std::runtime_error("control tokens: " + c.Body());
  const json::value tokens = json::parse(c.Body());
  json::object admin;
  for (const auto& t : tokens.as_array()) {
    // The admin token is found by its secret; when several match, the last one wins, and when none
    // does the object stays empty.
    if (t.at("secret").as_string() == s.token) admin = t.as_object();
  }
  if (admin.empty()) throw std::runtime_error("the sandbox has no token " + s.token);
  for (int i = 0; i < kTokens; ++i) {
    const json::object token{{"secret", callerToken(i)},
                             {"plane", "admin"},
                             {"vsite", admin.at("vsite")},
                             {"owner", "bench-" + std::to_string(i)},
                             {"name", "bench caller " + std::to_string(i)},
                             {"view", admin.at("view")},
                             {"edit", admin.at("edit")},
                             {"serviceActions", admin.at("serviceActions")}};
    // Each caller token gets an id of its own, with the admin token's site, view, edit and
    // service-action fields copied into it.
    Control(s, "PUT", "tokens/at_bench_http_" + std::to_string(i), json::serialize(token));
  }
}

// The driver holds a connection per idle session, beyond the usual limit.
void raiseOwnFileLimit() {
  rlimit own{};
  getrlimit(RLIMIT_NOFILE, &own);
  constexpr rlim_t kNeeded = kIdleSessions + 256;
  // An unlimited hard limit, or one of at least 1256, passes; the soft limit is then raised to the
  // hard one.
  if (own.rlim_max != RLIM_INFINITY && own.rlim_max < kNeeded) {
    throw std::runtime_error("the hard limit of open files (" + std::to_string(own.rlim_max) +
                             ") is below the " + std::to_string(kNeeded) + " the part needs");
  }
  own.rlim_cur = own.rlim_max;
  setrlimit(RLIMIT_NOFILE, &own);
}

struct Listener {
  std::unique_ptr<Child> child;
  uint16_t port = 0;
  rlim_t startedWith = 0;  // its soft limit of open files when started
};

Listener startListener(const Setup& s) {
  const std::string errFile = s.workDir + "/bv-mcp-http.stderr";
  const char* path = std::getenv("PATH");
  // The child's environment holds only PATH, with a fixed default when the driver has none.
  const std::vector<std::string> env = {std::string("PATH=") + (path ? path : "/usr/bin:/bin")};
  // Port 0 lets the system choose a free port; the port actually used is read back from standard
  // error.
  const std::vector<std::string> argv = {s.program,   "--listen", "127.0.0.1:0", "--server", s.url,
                                         "--ca-cert", s.caFile,   "--plane",     "adm"};
  rlimit own{};
  getrlimit(RLIMIT_NOFILE, &own);
  // A child inherits resource limits at spawn, so the soft limit is lowered only around the spawn
  // and restored right after, leaving the driver its higher limit for its own connections. min
  // keeps the soft limit from exceeding the hard one.
  rlimit usual = own;
  usual.rlim_cur = std::min(own.rlim_max, kUsualFileLimit);
  setrlimit(RLIMIT_NOFILE, &usual);
  Listener l;
  l.startedWith = usual.rlim_cur;
  l.child = std::make_unique<Child>(argv, env, errFile);
  setrlimit(RLIMIT_NOFILE, &own);

  // The whole stderr file is read again every 20 ms until the address appears or 60 s pass.
  const auto deadline = Clock::now() + 60s;
  for (;;) {
    std::ifstream f(errFile);
    const std::string said((std::istreambuf_iterator<char>(f)), {});
    if (const size_t at = said.find(kListening); at != std::string::npos) {
      l.port = static_cast<uint16_t>(std::stoi(said.substr(at + kListening.size())));
      return l;
    }
    if (Clock::now() > deadline)
      throw std::runtime_error("bv-mcp --listen did not say where it listens: " +
                               said.substr(0, 2000));
    std::this_thread::sleep_for(20ms);
  }
}

// One MCP session on a connection of its own.
class Session {
 public:
  Session(uint16_t port, std::string token, std::chrono::milliseconds limit = 30s)
      : conn_(port, limit), token_(std::move(token)) {
    const HttpAnswer& a = conn_.Post(token_, "", kInitialize);
    // The session id comes back with the initialize answer; without it, later posts could not be
    // tied to the session.
    if (a.status != 200 || a.sessionId.empty()) {
      throw std::runtime_error("initialize over HTTP: status " + std::to_string(a.status) + " " +
                               a.body.substr(0, 300));
    }
    id_ = a.sessionId;
    // The notification must be accepted with 202, the status for a message that gets no answer.
    if (const HttpAnswer& n = conn_.Post(token_, id_, kInitialized); n.status != 202) {
      throw std::runtime_error("notifications/initialized over HTTP: status " +
                               std::to_string(n.status));
    }
  }

  // tools/call with `params`; the answer's body, valid until the next call.
  const std::string& Call(std::string_view params) {
    // The request body is rebuilt in a reused buffer with an id one higher than the last call's.
    body_.assign(R"({"jsonrpc":"2.0","id":)").append(std::to_string(next_++));
    body_.append(R"(,"method":"tools/call","params":)").append(params).push_back('}');
    const HttpAnswer& a = conn_.Post(token_, id_, body_);
    if (a.status != 200) {
      throw std::runtime_error("tools/call over HTTP: status " + std::to_string(a.status) + " " +
                               a.body.substr(0, 300));
    }
    // A reference into the connection's last answer, overwritten by the next post.
    return a.body;
  }

  int OpenStream() { return conn_.OpenStream(token_, id_); }

 private:
  HttpConn conn_;
  std::string token_, id_, body_;
  int64_t next_ = 2;
};

// Calls per second of `n` threads making `each` calls at once, thread i calling one(i).
template <class F>
double atOnce(int n, int each, F&& one) {
  // A latch counted at one holds every thread until all are created, so thread start-up stays
  // outside the timing.
  std::latch go(1);
  std::vector<std::exception_ptr> failed(static_cast<size_t>(n));
  std::vector<std::thread> threads;
  for (int i = 0; i < n; ++i) {
    threads.emplace_back([&, i] {
      go.wait();
      try {
        for (int k = 0; k < each; ++k) one(i);
      } catch (...) {
        // Each thread writes only its own slot, so no lock is needed; after every thread has
        // joined, the first failure in thread order is rethrown.
        failed[static_cast<size_t>(i)] = std::current_exception();
      }
    });
  }
  const auto t0 = Clock::now();
  go.count_down();
  for (auto& t : threads) t.join();
  const double seconds = Millis(Clock::now() - t0) / 1000;
  for (const auto& e : failed) {
    if (e) std::rethrow_exception(e);
  }
  // For example, 8 threads making 250 calls each in 0.5 s give 4000 calls per second.
  return n * each / seconds;
}

// NaN defaults make any figure that was not measured show as NaN rather than as zero.
struct Figures {
  double p50 = NAN, p99 = NAN, floorP50 = NAN, floorP99 = NAN, ratio = NAN;
  double cpuUs = NAN, floorCpuUs = NAN;
  double rate = NAN, floorRate = NAN;
  Memory before, idle;
  int threadsBefore = 0, threadsIdle = 0;
  long fileLimit = 0, startedLimit = 0;
  size_t files = 0;
  double idleP50 = NAN;
  double idleCpuMs = NAN;  // the program's run time while the sessions idle
};

// One session's small read, the same REST request made directly beside it, round by
// round with the side that goes first alternating.
void oneSession(const Setup& s, pid_t pid, Session& one, BareClient& bare, const std::string& path,
                const std::string& call, Figures& f) {
  // 100 untimed rounds of both sides open the connections and warm both paths before timing.
  for (int i = 0; i < 100; ++i) {
    bare.Do("GET", path);
    ExpectResult(one.Call(call), "get_user over HTTP");
  }
  // For example, 2000 calls over 10 runs give 200 calls per side per round; never fewer than 20.
  const int perRound = std::max(20, s.calls / s.runs);
  std::vector<double> prog, floor, ratio;
  // The program's CPU comes from scheduler totals over the whole loop, which includes the floor's
  // rounds, in which the program does not serve this session.
  const CpuTime cpu0 = ReadCpu(pid);
  double floorCpuMs = 0;
  for (int r = 0; r < s.runs; ++r) {
    std::vector<double> progRound, floorRound;
    auto runFloor = [&] {
      // The floor runs in the driver, so its CPU is this thread's own CPU time.
      const double c0 = ThreadCpuMs();
      for (int i = 0; i < perRound; ++i) {
        const auto t0 = Clock::now();
        if (bare.Do("GET", path) != 200) throw std::runtime_error("floor GET failed");
        floorRound.push_back(Millis(Clock::now() - t0));
      }
      floorCpuMs += ThreadCpuMs() - c0;
    };
    auto runProgram = [&] {
      for (int i = 0; i < perRound; ++i) {
        const auto t0 = Clock::now();
        const std::string& answer = one.Call(call);
        progRound.push_back(Millis(Clock::now() - t0));
        ExpectResult(answer, "get_user over HTTP");
      }
    };
    Alternate(r, runProgram, runFloor);
    // A ratio of medians per round, then the median of those ratios, so that drift between rounds
    // affects both sides of each ratio alike.
    ratio.push_back(Median(progRound) / Median(floorRound));
    prog.insert(prog.end(), progRound.begin(), progRound.end());
    floor.insert(floor.end(), floorRound.begin(), floorRound.end());
  }
  // Milliseconds times 1000 over the number of program calls gives microseconds per call.
  f.cpuUs = (ReadCpu(pid).schedMs - cpu0.schedMs) * 1000 / (perRound * s.runs);
  f.floorCpuUs = floorCpuMs * 1000 / (perRound * s.runs);
  f.p50 = Median(prog);
  f.p99 = Percentile(prog, 99);
  f.floorP50 = Median(floor);
  f.floorP99 = Percentile(floor, 99);
  f.ratio = Median(ratio);
}

// 8 sessions over 4 tokens, each on a thread and connection of its own, beside 8 direct
// callers with the same tokens; the floor's connections are new each round and closed
// after it, so that none sits idle on a thread of the sandbox while the program's run.
void sessionsAtOnce(const Setup& s, uint16_t port, const std::string& path, const std::string& call,
                    Figures& f) {
  std::vector<std::unique_ptr<Session>> sessions;
  for (int i = 0; i < kSessions; ++i) {
    // Sessions 0 and 1 get token 0, and so on, up to sessions 6 and 7 with token 3.
    sessions.push_back(std::make_unique<Session>(port, callerToken(i / kSessionsPerToken)));
    // Twenty untimed calls per session warm it before timing.
    for (int k = 0; k < 20; ++k) ExpectResult(sessions.back()->Call(call), "get_user over HTTP");
  }
  // For example, 2000 calls over 8 sessions give 250 calls per thread; never fewer than 50.
  const int each = std::max(50, s.calls / kSessions);
  std::vector<double> prog, floor;
  for (int r = 0; r < s.runs; ++r) {
    auto runFloor = [&] {
      // New clients each round, destroyed when the lambda returns, which closes their connections.
      std::vector<std::unique_ptr<BareClient>> direct;
      for (int i = 0; i < kSessions; ++i) {
        direct.push_back(
            std::make_unique<BareClient>(s.url, s.caFile, callerToken(i / kSessionsPerToken)));
        direct.back()->Do("GET", path);  // connected before the clock starts
      }
      // Thread i uses only client i, because a BareClient is a single easy handle and keeps
      // per-call state in its members.
      floor.push_back(atOnce(kSessions, each, [&](int i) {
        if (direct[static_cast<size_t>(i)]->Do("GET", path) != 200)
          throw std::runtime_error("floor GET failed");
      }));
    };
    auto runProgram = [&] {
      prog.push_back(atOnce(kSessions, each, [&](int i) {
        ExpectResult(sessions[static_cast<size_t>(i)]->Call(call), "get_user over HTTP");
      }));
    };
    Alternate(r, runProgram, runFloor);
  }
  f.rate = Median(prog);
  f.floorRate = Median(floor);
}

// The program holding kIdleSessions sessions over the tokens, each with its GET stream
// open on a connection of its own: `one`'s small read is timed while they are open, and
// the program's CPU while they idle.
void idleStreams(const Setup& s, pid_t pid, uint16_t port, Session& one, const std::string& call,
                 Figures& f) {
  // The baseline for the per-session memory figure in fill.
  f.before = ReadMemory(pid);
  f.threadsBefore = ReadThreads(pid);
  f.fileLimit = OpenFileLimit(pid);
  std::vector<std::unique_ptr<Session>> idle;
  idle.reserve(kIdleSessions);
  for (int i = 0; i < kIdleSessions; ++i) {
    try {
      // i % kTokens spreads the sessions round-robin over the four caller tokens; each gets 10 s
      // to answer.
      idle.push_back(std::make_unique<Session>(port, callerToken(i % kTokens), 10s));
      if (const int st = idle.back()->OpenStream(); st != 200) {
        throw std::runtime_error("GET of the event stream: status " + std::to_string(st));
      }
    } catch (const std::exception& e) {
      // The message adds the program's descriptor limit and its open descriptors, showing whether
      // descriptors had run out.
      throw std::runtime_error("idle session " + std::to_string(i + 1) + ": " + e.what() +
                               " (the program's limit of open files is " +
                               std::to_string(OpenFileLimit(pid)) + ", it has " +
                               std::to_string(OpenFiles(pid)) + " open)");
    }
  }
  // What the sessions left behind settles: freed pages, the workers back at rest.
  std::this_thread::sleep_for(1s);
  f.idle = ReadMemory(pid);
  f.threadsIdle = ReadThreads(pid);
  f.files = OpenFiles(pid);
  std::vector<double> ms;
  // The same count of calls as one round of oneSession, so the two medians are comparable.
  for (int i = 0; i < std::max(20, s.calls / s.runs); ++i) {
    const auto t0 = Clock::now();
    const std::string& answer = one.Call(call);
    ms.push_back(Millis(Clock::now() - t0));
    ExpectResult(answer, "get_user over HTTP with the streams open");
  }
  f.idleP50 = Median(ms);
  // The streams' keep-alive comments (one every 25 s each) are what the program still
  // does for them. `one`'s connection, idle as long, may be closed by the listener.
  const CpuTime c0 = ReadCpu(pid);
  // The CPU figure is the scheduler time of all the program's threads over exactly this sleep.
  std::this_thread::sleep_for(std::chrono::duration<double>(s.idleSeconds));
  f.idleCpuMs = ReadCpu(pid).schedMs - c0.schedMs;
}

std::string thousands(double v) {
  // Rate's text without its last two characters, for plain counts.
  return Rate(v).substr(0, Rate(v).size() - 2);
}

void fill(const Figures& f, double idleSeconds, Table& t) {
  // Only rows with a target get a verdict, each comparing a measured figure with the fixed limit
  // shown beside it.
  t.Add({"9", "HTTP: get_user p50, one session (keep-alive)", Ms(f.p50), Ms(f.floorP50),
         Ratio(f.ratio), "<= 0.6 ms", Verdict(f.p50 <= 0.6)});
  t.Add({"", "HTTP: get_user p99", Ms(f.p99), Ms(f.floorP99), Ratio(f.p99 / f.floorP99), "", ""});
  char cpu[32], floorCpu[32];
  std::snprintf(cpu, sizeof cpu, "%.0f us", f.cpuUs);
  std::snprintf(floorCpu, sizeof floorCpu, "%.0f us", f.floorCpuUs);
  t.Add({"", "  CPU time per HTTP get_user call (all threads)", cpu, floorCpu,
         Ratio(f.cpuUs / f.floorCpuUs), "", ""});
  t.Add({"",
         "HTTP: get_user, " + std::to_string(kSessions) + " sessions over " +
             std::to_string(kTokens) + " tokens at once",
         Rate(f.rate), Rate(f.floorRate), Percent(100 * f.rate / f.floorRate), ">= 3,000/s",
         Verdict(f.rate >= 3000)});
  const std::string n = thousands(kIdleSessions);
  t.Add({"", "HTTP: " + n + " idle sessions with GET streams open: VmRSS", MiB(f.idle.rssMiB), "",
         "", "<= 100 MiB", Verdict(f.idle.rssMiB <= 100)});
  t.Add({"", "  VmHWM", MiB(f.idle.hwmMiB), "", "", "<= 100 MiB", Verdict(f.idle.hwmMiB <= 100)});
  t.Add({"", "  threads (" + std::to_string(f.threadsBefore) + " before the sessions)",
         std::to_string(f.threadsIdle), "", "", "<= 16", Verdict(f.threadsIdle <= 16)});
  char per[32];
  // For example, 20 MiB before and 60 MiB with the sessions open give 40 × 1024 / 1000 ≈ 41.0 KiB
  // each.
  std::snprintf(per, sizeof per, "%.1f KiB",
                (f.idle.rssMiB - f.before.rssMiB) * 1024 / kIdleSessions);
  t.Add({"", "  VmRSS per idle session (" + MiB(f.before.rssMiB) + " before them)", per, "", "", "",
         ""});
  t.Add({"",
         "  open descriptors (soft limit " + std::to_string(f.fileLimit) + ", started at " +
             std::to_string(f.startedLimit) + ")",
         thousands(static_cast<double>(f.files)), "", "", "", ""});
  char idleWhat[96], idleText[48];
  std::snprintf(idleWhat, sizeof idleWhat, "  CPU while they idle for %.0f s (%.3f %% of a core)",
                idleSeconds, f.idleCpuMs / (idleSeconds * 1000) * 100);
  std::snprintf(idleText, sizeof idleText, "%.1f ms", f.idleCpuMs);
  t.Add({"", idleWhat, idleText, "", "", "", ""});
  t.Add({"", "  get_user p50, one session, while they are open", Ms(f.idleP50), "", "", "", ""});
}

}  // namespace

void ListenerPart(const Setup& s, Table& t) {
  raiseOwnFileLimit();
  // The caller tokens must exist before any session of the second and third stages uses them.
  makeTokens(s);
  Listener l = startListener(s);
  const pid_t pid = l.child->Pid();
  // The admin token's bare client finds a user id for both sides and serves as the one-session
  // floor.
  BareClient bare(s.url, s.caFile, s.token);
  const std::string id = FirstUserId(bare);
  const std::string path = "/api/v1/adm/users/" + id;
  const std::string call = ToolCall("get_user", R"({"id":")" + id + "\"}");
  Figures f;
  f.startedLimit = static_cast<long>(l.startedWith);

  Control(s, "DELETE", "requests");
  std::fprintf(stderr, "bench: get_user over HTTP, one session, %d calls per side\n", s.calls);
  // `one` outlives the first stage, so idleStreams times the same session while the idle ones are
  // open.
  Session one(l.port, s.token);
  oneSession(s, pid, one, bare, path, call, f);

  Control(s, "DELETE", "requests");
  std::fprintf(stderr, "bench: get_user over HTTP, %d sessions over %d tokens\n", kSessions,
               kTokens);
  sessionsAtOnce(s, l.port, path, call, f);

  std::fprintf(stderr, "bench: %d idle sessions with GET streams\n", kIdleSessions);
  idleStreams(s, pid, l.port, one, call, f);

  const auto t0 = Clock::now();
  // With no grace, Stop closes the input and sends SIGTERM on its first pass, then SIGKILL after a
  // second; a stop slower than 5 s is only reported.
  l.child->Stop(0ms);
  if (const double ms = Millis(Clock::now() - t0); ms > 5000) {
    std::fprintf(stderr, "bench: bv-mcp --listen took %.0f ms to stop\n", ms);
  }
  // The table is filled only after every stage has succeeded; any earlier throw leaves it
  // untouched.
  fill(f, s.idleSeconds, t);
}

}  // namespace suite
