/*
 * Runs the suite's stdio part: RunSuite first has the sandbox serve its OpenAPI document, then
 * runs each part that `s.Runs` selects, in a fixed order, and records every figure in one Figures
 * value. Start-up spawns its own children. The other stdio parts share one Peer (bv-mcp over
 * pipes) and one BareClient that makes the same REST calls directly as the floor. Each part times
 * the program and the floor in the same run and keeps medians, and ratios are taken per round or
 * per run. At the end the Peer is stopped, `fill` turns Figures into table rows, and the HTTP part
 * runs last, on its own.
 */
#include "phases.h"

#include <curl/curl.h>
#include <boost/json.hpp>

#include <algorithm>
#include <charconv>
#include <cmath>
#include <cstdio>
#include <ctime>
#include <stdexcept>
#include <thread>

#include "bare.h"
#include "child.h"
#include "listener.h"

namespace suite {
namespace {

namespace json = boost::json;

// The client's limit on an answer body; the long list stays just under it.
constexpr size_t kAnswerBodyLimit = 33'554'432;
constexpr size_t kTextLimit = 524'288;
// Callers per side in the concurrent part; it also divides that part's round into equal per-thread
// shares.
constexpr int kConcurrency = 5;

// The long list: the users' list is paged (at most 1,000 a page), so the suite lists a
// collection that is not, with items of about the size real sites have (10,000
// of them make some 2.2 MB).
constexpr std::string_view kListCollection = "adm/secrets";
// The tool whose answer is timed against a plain GET of kListCollection.
constexpr std::string_view kListTool = "list_secret_names";

}  // namespace

// Odd rounds run the program first and even rounds the floor first (round 0: floor first), so
// whatever the first side of a round pays falls on both sides equally often.
void Alternate(int round, const std::function<void()>& program,
               const std::function<void()>& floor) {
  if (round % 2) {
    program();
    floor();
  } else {
    floor();
    program();
  }
}

// Takes a copy, sorts it, and returns NAN when empty; an even count averages the two middle
// values, so {1, 3, 5, 7} gives 4.
double Median(std::vector<double> v) {
  if (v.empty()) return NAN;
  std::sort(v.begin(), v.end());
  const size_t n = v.size();
  return n % 2 ? v[n / 2] : (v[n / 2 - 1] + v[n / 2]) / 2;
}

// Nearest-rank percentile: index ceil(p/100 · n) − 1, clamped to the last element. For n = 200 and
// p = 99 that is ceil(198) − 1 = 197, the 198th smallest; for n = 1 it is index 0.
double Percentile(std::vector<double> v, double p) {
  if (v.empty()) return NAN;
  std::sort(v.begin(), v.end());
  const auto at = static_cast<size_t>(std::ceil(p / 100.0 * static_cast<double>(v.size()))) - 1;
  return v[std::min(at, v.size() - 1)];
}

// CPU time of the calling thread only, in milliseconds; the floor runs on this thread, so its CPU
// cost is read this way.
double ThreadCpuMs() {
  timespec ts{};
  clock_gettime(CLOCK_THREAD_CPUTIME_ID, &ts);
  return static_cast<double>(ts.tv_sec) * 1e3 + static_cast<double>(ts.tv_nsec) / 1e6;
}

// A JSON-RPC error carries "error" near the front of the line, so only the first 64 bytes are
// searched; a tool that failed ends its line with isError true and the two closing braces. Either
// case throws, quoting at most 400 bytes of the line.
void ExpectResult(std::string_view line, std::string_view what) {
  if (line.substr(0, 64).find("\"error\":") != std::string_view::npos ||
      line.ends_with(R"("isError":true}})")) {
    throw std::runtime_error(std::string(what) + " failed: " + std::string(line.substr(0, 400)));
  }
}

// The arguments are pasted in verbatim, so they must already be valid JSON text.
std::string ToolCall(std::string_view name, std::string_view arguments) {
  return R"({"name":")" + std::string(name) + R"(","arguments":)" + std::string(arguments) + "}";
}

// Speaks to the sandbox's /_sandbox/ control endpoints with an empty token; any status other than
// 200 throws, with the status and the body in the message.
void Control(const Setup& s, std::string_view method, const std::string& path,
             std::string_view body) {
  BareClient c(s.url, s.caFile, "");
  if (const long st = c.Do(method, "/_sandbox/" + path, body, {}, true); st != 200) {
    throw std::runtime_error("control " + path + ": status " + std::to_string(st) + " " + c.Body());
  }
}

// Asks for one user and takes the id of the first array element; a non-200 status throws, and so
// does `at(0)` on an empty list.
std::string FirstUserId(BareClient& bare) {
  if (bare.Do("GET", "/api/v1/adm/users?limit=1") != 200) throw std::runtime_error("no users");
  return std::string(json::parse(bare.Body()).at(0).at("id").as_string());
}

namespace {

// The children get only PATH (falling back to /usr/bin:/bin) and the token, with the token entry
// last; listedWith relies on that order.
std::vector<std::string> childEnv(const Setup& s) {
  const char* path = std::getenv("PATH");
  return {std::string("PATH=") + (path ? path : "/usr/bin:/bin"), "BV_MCP_TOKEN=" + s.token};
}

// Element 4 is the plane's value, which listedWith overwrites, so the order here must stay.
std::vector<std::string> programArgv(const Setup& s) {
  return {s.program, "--server", s.url, "--plane", "adm", "--ca-cert", s.caFile};
}

// Id 1 belongs to this request, which is why Peer numbers its own requests from 2; the trailing
// newline ends the message, since each message is one line.
constexpr std::string_view kInitialize =
    R"({"jsonrpc":"2.0","id":1,"method":"initialize","params":{"protocolVersion":"2025-06-18",)"
    R"("capabilities":{},"clientInfo":{"name":"bv-bench-suite","version":"1"}}})"
    "\n";

// The id of an answer, read from its first bytes without parsing the rest (the program
// writes "jsonrpc" first, then "id"); -1 for a notification.
int64_t idOf(std::string_view line) {
  // Only the first 64 bytes are searched, and digits are read from at most 40 bytes past the
  // match. From `{"jsonrpc":"2.0","id":17,...` this gives 17; when no digits follow, from_chars
  // leaves id at −1.
  const size_t at = line.substr(0, 64).find("\"id\":");
  if (at == std::string_view::npos) return -1;
  int64_t id = -1;
  const char* p = line.data() + at + 5;
  std::from_chars(p, line.data() + std::min(line.size(), at + 40), id);
  return id;
}

// The tool result's text parsed as JSON (outside every timed section).
json::value resultJSON(std::string_view line) {
  // Two parses: the JSON-RPC answer, then the text of its first content item, which is itself
  // JSON; a missing key throws.
  const json::value v = json::parse(line);
  const auto& text = v.at("result").at("content").at(0).at("text").as_string();
  return json::parse(text);
}

// bv-mcp as an MCP host runs it: pipes, the token in the environment.
class Peer {
 public:
  // Starting the child is the constructor's work; its standard error goes to bv-mcp.stderr in the
  // work directory.
  explicit Peer(const Setup& s)
      : child_(programArgv(s), childEnv(s), s.workDir + "/bv-mcp.stderr") {}

  pid_t Pid() const { return child_.Pid(); }

  // The order is the protocol's: the initialize request, its answer checked, then the initialized
  // notification. Send and Call come only after this.
  void Initialize() {
    child_.Write(kInitialize);
    ExpectResult(child_.ReadLine(), "initialize");
    child_.Write(R"({"jsonrpc":"2.0","method":"notifications/initialized"})"
                 "\n");
  }

  // Ids rise from 2 and are returned for matching. Nothing waits here, so several requests can be
  // in flight, as in the concurrent part.
  int64_t Send(std::string_view method, std::string_view params) {
    const int64_t id = next_++;
    std::string line = R"({"jsonrpc":"2.0","id":)" + std::to_string(id) + R"(,"method":")";
    line.append(method).append("\",\"params\":").append(params).append("}\n");
    child_.Write(line);
    return id;
  }

  // The next answer (notifications are skipped) and its id.
  std::pair<int64_t, std::string_view> Next() {
    for (;;) {
      std::string_view line = child_.ReadLine();
      if (const int64_t id = idOf(line); id >= 0) return {id, line};
    }
  }

  // For sequential use only: answers to other ids are dropped.
  std::string_view Await(int64_t id) {
    // Answers whose id differs are thrown away, which is why this must not run while other
    // requests are outstanding.
    for (;;) {
      auto [got, line] = Next();
      if (got == id) return line;
    }
  }

  std::string_view Call(std::string_view method, std::string_view params) {
    return Await(Send(method, params));
  }

  void Stop() { child_.Stop(std::chrono::seconds(10)); }

 private:
  Child child_;
  // Starts at 2 because kInitialize already uses id 1.
  int64_t next_ = 2;
};

// Timed figures start as NAN and counts at 0, so a part that does not run leaves its figures
// unset; fill adds rows only for parts that ran, apart from the start-up memory row.
struct Figures {
  double startup = NAN, startupFloor = NAN, startupRatio = NAN;
  double toolsList = NAN;
  size_t toolCount = 0;
  double readP50 = NAN, readP99 = NAN, readFloorP50 = NAN, readFloorP99 = NAN;
  double readRatio = NAN, readAdded = NAN, readRate = NAN, readFloorRate = NAN;
  double readCpuUs = NAN;       // the program's CPU time per call, all threads
  double readFloorCpuUs = NAN;  // the floor's, in this process
  double concRate = NAN, concFloorRate = NAN, concShare = NAN;
  double write = NAN, writeFloor = NAN, writeRatio = NAN;
  double list10k = NAN, list10kFloor = NAN, list10kRatio = NAN, list10kGzip = NAN;
  size_t list10kBytes = 0, list10kText = 0;
  int64_t list10kReturned = 0;
  double list32 = NAN, list32Floor = NAN, list32Ratio = NAN, list32Gzip = NAN;
  size_t list32Bytes = 0, list32Count = 0;
  Memory afterStart, after10k, after32, settled;
  double idleTickMs = NAN, idleSchedMs = NAN;
  // What a host receives in each configuration that fits it: tools and tools/list bytes.
  struct Fit {
    std::string what;
    size_t tools = 0, bytes = 0;
    size_t limit = 0;  // the target's most bytes; 0 where none applies
  };
  std::vector<Fit> fits;
};

// Each run spawns a fresh program and times spawn until the initialize answer. The child is
// stopped before the floor, this program re-run with --floor-startup and timed to its first output
// line, so the two never overlap. The ratio is taken per run and its median reported, not the
// ratio of the medians.
void startup(const Setup& s, Figures& f) {
  std::vector<double> prog, floor, ratio;
  const std::vector<std::string> floorArgv = {s.self, "--floor-startup", s.url, s.caFile};
  for (int r = 0; r < s.runs; ++r) {
    const auto t0 = Clock::now();
    Child c(programArgv(s), childEnv(s), s.workDir + "/bv-mcp.stderr");
    c.Write(kInitialize);
    const std::string_view line = c.ReadLine(std::chrono::seconds(60));
    prog.push_back(Millis(Clock::now() - t0));
    ExpectResult(line, "initialize");
    c.Stop(std::chrono::seconds(10));

    std::string first;
    floor.push_back(
        SpawnToFirstLineMs(floorArgv, childEnv(s), s.workDir + "/floor.stderr", &first));
    // FloorStartup prints a line beginning "ok" on success and "failed:" otherwise.
    if (!first.starts_with("ok")) throw std::runtime_error("the floor of start-up: " + first);
    ratio.push_back(prog.back() / floor.back());
  }
  f.startup = Median(prog);
  f.startupFloor = Median(floor);
  f.startupRatio = Median(ratio);
}

void toolsList(Peer& p, const Setup& s, Figures& f) {
  // The first call is untimed and only counts the tools; then three times `runs` calls are timed.
  const json::value first = json::parse(p.Call("tools/list", "{}"));
  f.toolCount = first.at("result").at("tools").as_array().size();
  std::vector<double> ms;
  for (int i = 0; i < s.runs * 3; ++i) {
    const auto t0 = Clock::now();
    p.Call("tools/list", "{}");
    ms.push_back(Millis(Clock::now() - t0));
  }
  f.toolsList = Median(ms);
}

// The tools/list result of one start of the program with `extra` arguments.
Figures::Fit listedWith(const Setup& s, std::string_view plane, std::string_view token,
                        const std::vector<std::string>& extra) {
  std::vector<std::string> argv = programArgv(s);
  // Swaps the plane value (see programArgv); `extra` goes after --ca-cert.
  argv[4] = std::string(plane);
  argv.insert(argv.end(), extra.begin(), extra.end());
  std::vector<std::string> env = childEnv(s);
  // The token entry is the last one childEnv makes.
  env.back() = "BV_MCP_TOKEN=" + std::string(token);
  Child c(argv, env, s.workDir + "/bv-mcp-fit.stderr");
  c.Write(kInitialize);
  ExpectResult(c.ReadLine(std::chrono::seconds(60)), "initialize");
  // The initialized notification and tools/list (id 2) go out in one write; the next line read is
  // taken as the id 2 answer.
  c.Write(R"({"jsonrpc":"2.0","method":"notifications/initialized"})"
          "\n"
          R"({"jsonrpc":"2.0","id":2,"method":"tools/list","params":{}})"
          "\n");
  const std::string line(c.ReadLine(std::chrono::seconds(60)));
  c.Stop(std::chrono::seconds(10));
  const std::string_view head = R"({"jsonrpc":"2.0","id":2,"result":)";
  if (!line.starts_with(head))
    throw std::runtime_error("tools/list failed: " + line.substr(0, 400));
  Figures::Fit fit;
  // The answer must start with `head`; subtracting it and 1 for the envelope's closing brace
  // leaves the size of the result object alone.
  fit.bytes = line.size() - head.size() - 1;
  fit.tools = json::parse(line).at("result").at("tools").as_array().size();
  return fit;
}

// Full scope on both planes: all toolsets, each toolset alone, and the lean form.
void hostFit(const Setup& s, Figures& f) {
  // Per plane: its token, the toolsets started one at a time, and the byte limit set for the lean
  // form. adm has 13 toolsets and sa 8, so the loop makes 15 + 10 = 25 program starts and rows,
  // and only the two lean rows carry a limit.
  const struct {
    std::string_view plane, token;
    std::vector<std::string_view> toolsets;
    size_t leanLimit;
  } planes[] = {
      {"adm",
       "bvat_sandbox_admin",
       {"users", "vfs", "ldap", "shield", "scripts", "reports", "dashboard", "quorvel", "srvconfig",
        "certsandkeys", "secrets", "webhooks", "general"},
       80'000},
      {"sa",
       "bvat_sandbox_sa",
       {"vsites", "config", "cluster", "certificates", "updates", "shield", "webhooks", "general"},
       50'000},
  };
  for (const auto& p : planes) {
    Figures::Fit all = listedWith(s, p.plane, p.token, {});
    all.what = std::string(p.plane) + ", all toolsets";
    f.fits.push_back(all);
    for (std::string_view t : p.toolsets) {
      Figures::Fit one = listedWith(s, p.plane, p.token, {"--toolsets", std::string(t)});
      one.what = "  --toolsets " + std::string(t);
      f.fits.push_back(one);
    }
    Figures::Fit lean = listedWith(s, p.plane, p.token, {"--schemas", "lean"});
    lean.what = std::string(p.plane) + ", all toolsets, --schemas lean";
    lean.limit = p.leanLimit;
    f.fits.push_back(lean);
  }
}

void smallRead(Peer& p, const Setup& s, BareClient& bare, Figures& f) {
  // Before timing, one call checks that the tool's shown status is 200, then 100 untimed calls on
  // each side warm up both paths.
  const std::string id = FirstUserId(bare);
  const std::string path = "/api/v1/adm/users/" + id;
  const std::string call = ToolCall("get_user", R"({"id":")" + id + "\"}");
  const json::value shown = resultJSON(p.Call("tools/call", call));
  if (shown.at("status").as_int64() != 200) throw std::runtime_error("get_user: not 200");
  for (int i = 0; i < 100; ++i) {
    bare.Do("GET", path);
    p.Call("tools/call", call);
  }

  // At least 20 calls per side per round: the defaults (2000 calls, 7 runs) give 285, and --quick
  // (300, 3) gives 100.
  const int perRound = std::max(20, s.calls / s.runs);
  std::vector<double> progAll, floorAll, ratio, added, progRate, floorRate;
  // The program is idle while the floor runs, so its CPU time over the whole part is
  // the CPU time of its calls.
  const CpuTime cpu0 = ReadCpu(p.Pid());
  // Adds up the floor loops' thread CPU only, leaving out the program calls made on this thread.
  double floorCpuMs = 0;
  for (int r = 0; r < s.runs; ++r) {
    std::vector<double> progRound, floorRound;
    auto runFloor = [&] {
      const double c0 = ThreadCpuMs();
      const auto b0 = Clock::now();
      for (int i = 0; i < perRound; ++i) {
        const auto t0 = Clock::now();
        if (bare.Do("GET", path) != 200) throw std::runtime_error("floor GET failed");
        floorRound.push_back(Millis(Clock::now() - t0));
      }
      // Calls per second: Millis/1000 turns the round's wall time into seconds.
      floorRate.push_back(perRound / (Millis(Clock::now() - b0) / 1000));
      floorCpuMs += ThreadCpuMs() - c0;
    };
    auto runProgram = [&] {
      const auto b0 = Clock::now();
      for (int i = 0; i < perRound; ++i) {
        const auto t0 = Clock::now();
        const std::string_view line = p.Call("tools/call", call);
        progRound.push_back(Millis(Clock::now() - t0));
        ExpectResult(line, "get_user");
      }
      progRate.push_back(perRound / (Millis(Clock::now() - b0) / 1000));
    };
    Alternate(r, runProgram, runFloor);
    // The ratio and the added time come from the two medians of the same round; their medians
    // across rounds become the figures.
    ratio.push_back(Median(progRound) / Median(floorRound));
    added.push_back(Median(progRound) - Median(floorRound));
    progAll.insert(progAll.end(), progRound.begin(), progRound.end());
    floorAll.insert(floorAll.end(), floorRound.begin(), floorRound.end());
  }
  // The program's scheduler CPU across every round, divided by all its calls and times 1000 for
  // microseconds: 2000 ms over 285 × 7 = 1995 calls is about 1003 µs per call.
  f.readCpuUs = (ReadCpu(p.Pid()).schedMs - cpu0.schedMs) * 1000 / (perRound * s.runs);
  f.readFloorCpuUs = floorCpuMs * 1000 / (perRound * s.runs);
  f.readP50 = Median(progAll);
  f.readP99 = Percentile(progAll, 99);
  f.readFloorP50 = Median(floorAll);
  f.readFloorP99 = Percentile(floorAll, 99);
  f.readRatio = Median(ratio);
  f.readAdded = Median(added);
  f.readRate = Median(progRate);
  f.readFloorRate = Median(floorRate);
}

// The sandbox (cpp-httplib) serves each connection on one of 8 threads and keeps an idle
// one open for 5 s, so idle connections of one side starve the other: five idle
// connections of the program's pool would leave the floor three threads, and the
// reverse. So the floor's rounds run first, each with fresh connections that are closed
// when it ends, and the program's rounds after them; the share is of the medians.
void concurrent(Peer& p, const Setup& s, Figures& f) {
  std::string id;
  {
    // The block closes this client's connection before the floor's rounds, so it holds none of the
    // sandbox's threads.
    BareClient c(s.url, s.caFile, s.token);
    id = FirstUserId(c);
  }
  const std::string path = "/api/v1/adm/users/" + id;
  const std::string call = ToolCall("get_user", R"({"id":")" + id + "\"}");

  // At least kConcurrency × 20 = 100 calls per round, split evenly over the threads.
  const int perRound = std::max(kConcurrency * 20, s.calls / s.runs);
  std::vector<double> progRate, floorRate;
  for (int r = 0; r < s.runs; ++r) {
    // Declared inside the loop, so each round's connections close when it ends, as the note above
    // requires.
    std::vector<std::unique_ptr<BareClient>> clients;
    for (int i = 0; i < kConcurrency; ++i) {
      clients.push_back(std::make_unique<BareClient>(s.url, s.caFile, s.token));
      clients.back()->Do("GET", path);  // connected before the clock starts
    }
    const auto b0 = Clock::now();
    std::vector<std::thread> threads;
    for (auto& c : clients) {
      // Each thread uses only its own client. `c` refers to a vector element, and the vector does
      // not change while the threads run.
      threads.emplace_back([&c, &path, n = perRound / kConcurrency] {
        for (int i = 0; i < n; ++i) c->Do("GET", path);
      });
    }
    for (auto& t : threads) t.join();
    // The count uses the integer split that was really made: 286 / 5 = 57 per thread, so 285
    // calls.
    floorRate.push_back((perRound / kConcurrency * kConcurrency) /
                        (Millis(Clock::now() - b0) / 1000));
  }
  for (int i = 0; i < kConcurrency; ++i) p.Call("tools/call", call);  // the pool warmed up
  for (int r = 0; r < s.runs; ++r) {
    const auto b0 = Clock::now();
    int sent = 0, received = 0;
    // Five requests go out at once; each answer read sends one more until perRound have been sent,
    // keeping five in flight. The loop ends after perRound answers, in any order, without matching
    // ids.
    for (; sent < kConcurrency; ++sent) p.Send("tools/call", call);
    while (received < perRound) {
      auto [got, line] = p.Next();
      ExpectResult(line, "get_user");
      ++received;
      if (sent < perRound) {
        p.Send("tools/call", call);
        ++sent;
      }
    }
    progRate.push_back(perRound / (Millis(Clock::now() - b0) / 1000));
  }
  f.concRate = Median(progRate);
  f.concFloorRate = Median(floorRate);
  // The program's median rate as a percentage of the floor's.
  f.concShare = 100 * f.concRate / f.concFloorRate;
}

// The confirmation token from a preview's text, found without parsing: it is made of
// letters, digits, ".", "-" and "_" only.
std::string confirmToken(std::string_view line) {
  // The key is matched with escaped quotes because the token sits inside the tool's text, a JSON
  // string within the answer line; the token ends at the next backslash, the one that escapes its
  // closing quote.
  constexpr std::string_view kKey = R"(confirmToken\":\")";
  const size_t at = line.find(kKey);
  if (at == std::string_view::npos) throw std::runtime_error("no confirmToken in the preview");
  const size_t from = at + kKey.size();
  return std::string(line.substr(from, line.find('\\', from) - from));
}

// Program side: a preview call without confirm, which gives the token, then the same call
// confirmed with it. Floor side: a GET for the ETag, a dry-run PATCH, then the PATCH with
// If-Match. Each write puts k in the description, so every one is a change.
void twoStepWrite(Peer& p, const Setup& s, BareClient& bare, Figures& f) {
  const std::string id = FirstUserId(bare);
  const std::string path = "/api/v1/adm/users/" + id;
  std::vector<double> prog, floor, ratio;
  for (int k = 0; k < s.writes; ++k) {
    const std::string body = R"({"description":"bench write )" + std::to_string(k) + "\"}";
    // Left without its closing brace: the preview adds only "}", and the confirm call adds the
    // confirm field first.
    const std::string args = R"({"id":")" + id + R"(","body":)" + body;

    auto t0 = Clock::now();
    const std::string token =
        confirmToken(p.Call("tools/call", ToolCall("update_user", args + "}")));
    const std::string_view done =
        p.Call("tools/call", ToolCall("update_user", args + R"(,"confirm":")" + token + "\"}"));
    prog.push_back(Millis(Clock::now() - t0));
    ExpectResult(done, "update_user with confirm");

    t0 = Clock::now();
    if (bare.Do("GET", path) != 200) throw std::runtime_error("floor: GET of the user failed");
    const std::string etag = bare.Header("ETag");
    if (bare.Do("PATCH", path + "?dryRun=true", body) != 200)
      throw std::runtime_error("floor: dry run failed: " + bare.Body());
    if (bare.Do("PATCH", path, body, {"If-Match: " + etag}) != 200)
      throw std::runtime_error("floor: PATCH failed: " + bare.Body());
    floor.push_back(Millis(Clock::now() - t0));
    ratio.push_back(prog.back() / floor.back());
  }
  f.write = Median(prog);
  f.writeFloor = Median(floor);
  f.writeRatio = Median(ratio);
}

struct ListRun {
  double prog = NAN, floor = NAN, ratio = NAN;
  double gzipFloor = NAN;  // the same GET asking for gzip, which the program does not
  size_t bodyBytes = 0;
};

// The list tool over a list of `count` items, `runs` times, against the same GET.
ListRun longList(Peer& p, const Setup& s, BareClient& bare, size_t count, int runs,
                 Figures* check10k) {
  const std::string n = std::to_string(count);
  const std::string path = "/api/v1/" + std::string(kListCollection);
  const std::string call = ToolCall(kListTool, "{}");
  // Sets the collection's item count in the sandbox, then clears the sandbox's request record
  // before timing.
  Control(s, "PUT", "collections/" + std::string(kListCollection) + "?count=" + n);
  Control(s, "DELETE", "requests");
  ListRun out;
  std::vector<double> prog, floor, ratio, gzipped;
  for (int r = 0; r < runs; ++r) {
    // Each run in a fixed order: a GET asking for gzip, the plain GET, then the tool call, whose
    // ratio is against the plain GET.
    bare.AcceptGzip(true);
    auto t0 = Clock::now();
    if (bare.Do("GET", path) != 200) throw std::runtime_error("floor: list failed");
    gzipped.push_back(Millis(Clock::now() - t0));
    bare.AcceptGzip(false);

    t0 = Clock::now();
    if (const long st = bare.Do("GET", path); st != 200)
      throw std::runtime_error("floor: list failed: " + std::to_string(st) + " " +
                               bare.Body().substr(0, 300));
    floor.push_back(Millis(Clock::now() - t0));
    // Taken from the plain GET, the last one made in the run.
    out.bodyBytes = bare.Body().size();

    t0 = Clock::now();
    const std::string_view line = p.Call("tools/call", call);
    prog.push_back(Millis(Clock::now() - t0));
    ExpectResult(line, kListTool);
    ratio.push_back(prog.back() / floor.back());
    // Checked on the first run only, outside the timing: `truncated.of` must equal the count. For
    // the 10,000 list, the returned count and the size of the re-serialized text are kept.
    if (r == 0) {
      const json::value shown = resultJSON(line);
      const auto& cut = shown.at("truncated");
      if (static_cast<size_t>(cut.at("of").as_int64()) != count)
        throw std::runtime_error("the list tool: truncated.of is not " + n);
      if (check10k) {
        check10k->list10kReturned = cut.at("returned").as_int64();
        check10k->list10kText = json::serialize(shown).size();
      }
    }
  }
  out.prog = Median(prog);
  out.floor = Median(floor);
  out.ratio = Median(ratio);
  out.gzipFloor = Median(gzipped);
  return out;
}

void lists(Peer& p, const Setup& s, BareClient& bare, Figures& f) {
  const ListRun small = longList(p, s, bare, 10000, s.runs, &f);
  f.list10k = small.prog;
  f.list10kFloor = small.floor;
  f.list10kRatio = small.ratio;
  f.list10kGzip = small.gzipFloor;
  f.list10kBytes = small.bodyBytes;
  f.after10k = ReadMemory(p.Pid());

  // As many items as come close to the client's limit without reaching it.
  const double perItem = static_cast<double>(small.bodyBytes) / 10000;
  // Aims 512 KiB under the limit from the 10,000 list's bytes per item: 2.2 MB gives 220 B, and
  // (33,554,432 − 524,288) / 220 is about 150,136 items.
  size_t count = static_cast<size_t>((kAnswerBodyLimit - (512 << 10)) / perItem);
  const std::string path = "/api/v1/" + std::string(kListCollection);
  for (;;) {
    Control(s, "PUT",
            "collections/" + std::string(kListCollection) + "?count=" + std::to_string(count));
    if (bare.Do("GET", path) != 200) throw std::runtime_error("floor: the long list failed");
    if (bare.Body().size() < kAnswerBodyLimit) break;
    // While the real body still reaches the limit, the count shrinks by 3 % and the collection is
    // set again.
    count = count * 97 / 100;
  }
  // At most 5 runs of the big list, however large `runs` is.
  const ListRun big = longList(p, s, bare, count, std::min(s.runs, 5), nullptr);
  f.list32 = big.prog;
  f.list32Floor = big.floor;
  f.list32Ratio = big.ratio;
  f.list32Gzip = big.gzipFloor;
  f.list32Bytes = big.bodyBytes;
  f.list32Count = count;
  f.after32 = ReadMemory(p.Pid());
  // A small call afterwards, then a pause: what the program keeps once the list is gone.
  p.Call("ping", "{}");
  std::this_thread::sleep_for(std::chrono::seconds(1));
  f.settled = ReadMemory(p.Pid());
  // Puts the sandbox back in its starting state once the lists are done.
  Control(s, "POST", "reset");
}

// Reads the program's CPU counters on both sides of the sleep; the table shows both the tick delta
// and the scheduler delta.
void idle(Peer& p, const Setup& s, Figures& f) {
  const CpuTime c0 = ReadCpu(p.Pid());
  std::this_thread::sleep_for(std::chrono::duration<double>(s.idleSeconds));
  const CpuTime c1 = ReadCpu(p.Pid());
  f.idleTickMs = c1.tickMs - c0.tickMs;
  f.idleSchedMs = c1.schedMs - c0.schedMs;
}

// Decimal megabytes with two places: 2,200,000 bytes gives "2.20 MB".
std::string kb(size_t bytes) {
  char buf[32];
  std::snprintf(buf, sizeof buf, "%.2f MB", static_cast<double>(bytes) / 1e6);
  return buf;
}

void fill(const Setup& s, const Figures& f, Table& t) {
  // Rows of an empty part are always added, others only when that part ran. Each row holds number,
  // description, program, floor, ratio, target and verdict.
  auto add = [&](std::string_view part, Row r) {
    if (part.empty() || s.Runs(part)) t.Add(std::move(r));
  };
  add("start-up", {"1", "spawn to initialize answer (scope + drift check, TLS)", Ms(f.startup),
                   Ms(f.startupFloor), Ratio(f.startupRatio), "< 25 ms", Verdict(f.startup < 25)});
  add("list", {"2", "tools/list (" + std::to_string(f.toolCount) + " tools)", Ms(f.toolsList), "",
               "", "", ""});
  add("read", {"3", "get_user p50", Ms(f.readP50), Ms(f.readFloorP50), Ratio(f.readRatio),
               "< 0.25 ms, <= 1.3x", Verdict(f.readP50 < 0.25 && f.readRatio <= 1.3)});
  add("read", {"", "get_user p50 added to the floor", Ms(f.readAdded), "", "", "< 0.150 ms",
               Verdict(f.readAdded < 0.150)});
  char cpu[32], floorCpu[32];
  std::snprintf(cpu, sizeof cpu, "%.0f us", f.readCpuUs);
  std::snprintf(floorCpu, sizeof floorCpu, "%.0f us", f.readFloorCpuUs);
  add("read", {"", "  CPU time per get_user call (all threads)", cpu, floorCpu,
               Ratio(f.readCpuUs / f.readFloorCpuUs), "", ""});
  add("read", {"", "get_user p99", Ms(f.readP99), Ms(f.readFloorP99),
               Ratio(f.readP99 / f.readFloorP99), "", ""});
  add("read",
      {"", "get_user sequential", Rate(f.readRate), Rate(f.readFloorRate),
       Percent(100 * f.readRate / f.readFloorRate), ">= 4,000/s", Verdict(f.readRate >= 4000)});
  add("concurrent", {"", "get_user, 5 concurrent callers", Rate(f.concRate), Rate(f.concFloorRate),
                     Percent(f.concShare), ">= 80 % of floor", Verdict(f.concShare >= 80)});
  add("lists", {"4",
                std::string(kListTool) + " 10,000 (" + kb(f.list10kBytes) + ", cut to " +
                    std::to_string(f.list10kReturned) + ")",
                Ms(f.list10k), Ms(f.list10kFloor), Ratio(f.list10kRatio), "< 25 ms",
                Verdict(f.list10k < 25)});
  add("lists", {"", "  its GET asking for gzip (not what the program asks)", "", Ms(f.list10kGzip),
                "", "", ""});
  add("lists",
      {"",
       std::string(kListTool) + " " + std::to_string(f.list32Count) + " (" + kb(f.list32Bytes) +
           ")",
       Ms(f.list32), Ms(f.list32Floor), Ratio(f.list32Ratio), "< 500 ms", Verdict(f.list32 < 500)});
  add("lists", {"", "  its GET asking for gzip", "", Ms(f.list32Gzip), "", "", ""});
  add("write", {"5", "two-step write (preview with dry run, confirm)", Ms(f.write),
                Ms(f.writeFloor), Ratio(f.writeRatio), "", ""});
  add("", {"6", "VmHWM after start-up", MiB(f.afterStart.hwmMiB), "", "", "< 15 MiB",
           Verdict(f.afterStart.hwmMiB < 15)});
  add("lists", {"", "VmHWM after the 10,000-item list", MiB(f.after10k.hwmMiB), "", "", "< 60 MiB",
                Verdict(f.after10k.hwmMiB < 60)});
  add("lists", {"", "VmHWM after the 32 MiB list", MiB(f.after32.hwmMiB), "", "", "< 250 MiB",
                Verdict(f.after32.hwmMiB < 250)});
  add("lists", {"", "VmRSS 1 s after the 32 MiB list", MiB(f.settled.rssMiB), "", "", "< 40 MiB",
                Verdict(f.settled.rssMiB < 40)});
  char idleText[96];
  std::snprintf(idleText, sizeof idleText, "%.0f ms (%.1f ms run time)", f.idleTickMs,
                f.idleSchedMs);
  // The idle scheduler time as a percentage of one core over the idle span: 6 ms in 60 s is 0.01
  // %.
  const double share = f.idleSchedMs / (s.idleSeconds * 1000) * 100;
  char idleWhat[64];
  std::snprintf(idleWhat, sizeof idleWhat, "CPU while idle for %.0f s (%.3f %% of a core)",
                s.idleSeconds, share);
  add("idle", {"7", idleWhat, idleText, "", "", "near 0 (< 0.1 %)", Verdict(share < 0.1)});
  bool first = true;
  // Only the first fit row gets the number 8; rows without a limit get no target and no verdict.
  for (const auto& fit : f.fits) {
    char got[64];
    std::snprintf(got, sizeof got, "%zu tools, %zu B", fit.tools, fit.bytes);
    const std::string target = fit.limit ? "<= " + std::to_string(fit.limit) + " B" : "";
    add("fit", {first ? "8" : "", "tools/list " + fit.what, got, "", "", target,
                fit.limit ? Verdict(fit.bytes <= fit.limit) : ""});
    first = false;
  }
}

}  // namespace

void RunSuite(const Setup& s, Table& t) {
  // Asks the sandbox to serve its OpenAPI document before any program or floor start; the floor of
  // start-up fetches openapi.json.
  Control(s, "PUT", "openapi", R"({"serve":true,"document":null})");
  Figures f;
  if (s.Runs("start-up")) {
    std::fprintf(stderr, "bench: start-up, %d runs\n", s.runs);
    startup(s, f);
  }
  // One Peer and one floor client serve every later part, so the parts share state: the writes
  // change the first user, and the lists change the collection until the reset.
  Peer p(s);
  p.Initialize();
  BareClient bare(s.url, s.caFile, s.token);
  if (s.Runs("list")) {
    std::fprintf(stderr, "bench: tools/list\n");
    toolsList(p, s, f);
  }
  // Read even when the list part is skipped, because its row in the table is always added.
  f.afterStart = ReadMemory(p.Pid());
  if (s.Runs("read")) {
    Control(s, "DELETE", "requests");
    std::fprintf(stderr, "bench: get_user, %d calls per side\n", s.calls);
    smallRead(p, s, bare, f);
  }
  if (s.Runs("concurrent")) {
    Control(s, "DELETE", "requests");
    std::fprintf(stderr, "bench: get_user with %d callers\n", kConcurrency);
    concurrent(p, s, f);
  }
  if (s.Runs("write")) {
    Control(s, "DELETE", "requests");
    std::fprintf(stderr, "bench: two-step write, %d times\n", s.writes);
    twoStepWrite(p, s, bare, f);
  }
  if (s.Runs("lists")) {
    std::fprintf(stderr, "bench: long lists\n");
    lists(p, s, bare, f);
  }
  if (s.Runs("fit")) {
    std::fprintf(stderr, "bench: tools/list per toolset and schema form\n");
    hostFit(s, f);
  }
  if (s.Runs("idle")) {
    Control(s, "DELETE", "requests");
    std::fprintf(stderr, "bench: idle for %.0f s\n", s.idleSeconds);
    idle(p, s, f);
  }
  // The program is stopped before the table is filled and before the HTTP part starts.
  p.Stop();
  fill(s, f, t);
  if (s.Runs("http")) ListenerPart(s, t);
}

// Reached through main's early branch in a fresh process, so it initialises curl itself. It makes
// the start-up requests the floor stands for: the token's scope, then openapi.json. On success it
// prints "ok" with the top-level key counts of both documents.
int FloorStartup(const std::string& url, const std::string& caFile, const std::string& token) {
  curl_global_init(CURL_GLOBAL_DEFAULT);
  BareClient c(url, caFile, token);
  if (c.Do("GET", "/api/v1/adm/automation-tokens/self") != 200) {
    std::printf("failed: scope %s\n", c.Body().c_str());
    return 1;
  }
  const json::value scope = json::parse(c.Body());
  if (c.Do("GET", "/api/v1/openapi.json", {}, {}, true) != 200) {
    std::printf("failed: openapi.json\n");
    return 1;
  }
  const json::value doc = json::parse(c.Body());
  std::printf("ok %zu %zu\n", scope.as_object().size(), doc.as_object().size());
  // The parent stops timing at the first line read from a pipe, and stdout to a pipe is fully
  // buffered, so without this flush the line would only appear at exit.
  std::fflush(stdout);
  return 0;
}

}  // namespace suite
