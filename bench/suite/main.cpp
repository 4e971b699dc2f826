// bv-bench-suite: the program's end-to-end benchmarks against its floor. Starts
// bv-sandbox on a free port with a CA it makes, then bv-mcp as an MCP host would (pipes,
// the token in the environment), speaks JSON-RPC to it directly (no client library in
// between, so the figures carry no client overhead of their own), and prints a table:
// every figure a median of several runs, the floor beside it measured in the same run.
// Last, bv-mcp serving over HTTP, spoken to in plain HTTP/1.1 (listener.h).
//
//   bv-bench-suite --sandbox PATH --mcp PATH [--runs N] [--calls N] [--idle SECONDS]
//                  [--only PARTS] [--quick]
//
// BV_SANDBOX and BV_MCP stand in for the two paths.
#include <curl/curl.h>
#include <stdlib.h>
#include <unistd.h>

#include <chrono>
#include <cstdio>
#include <ctime>
#include <filesystem>
#include <fstream>
#include <stdexcept>
#include <string>
#include <vector>

#include "child.h"
#include "phases.h"
#include "report.h"

namespace {

constexpr const char* kUsage =
    "usage: bv-bench-suite --sandbox PATH --mcp PATH [--runs N] [--calls N] [--writes N]\n"
    "                      [--idle SECONDS] [--only PARTS] [--quick]\n"
    "  --sandbox   bv-sandbox (default: $BV_SANDBOX)\n"
    "  --mcp       bv-mcp (default: $BV_MCP)\n"
    "  --runs      runs of every timed figure (default 7)\n"
    "  --calls     small reads per side, sequential and concurrent each (default 2000)\n"
    "  --writes    two-step writes per side (default 30)\n"
    "  --idle      seconds of the idle measurement (default 60)\n"
    "  --only      run only these parts, comma-separated: start-up, list, read,\n"
    "              concurrent, write, lists, fit, idle, http (for profiling one of them)\n"
    "  --quick     a smoke run: 3 runs, 300 calls, 5 writes, 3 idle seconds\n";

std::string envOr(const char* name) {
  const char* v = std::getenv(name);
  return v ? v : "";
}

std::string loadAverage() {
  std::ifstream f("/proc/loadavg");
  double one = 0, five = 0;
  f >> one >> five;
  char buf[64];
  std::snprintf(buf, sizeof buf, "%.2f / %.2f", one, five);
  return buf;
}

std::string selfPath() {
  return std::filesystem::read_symlink("/proc/self/exe").string();
}

}  // namespace

int main(int argc, char** argv) {
  const std::vector<std::string> args(argv + 1, argv + argc);
  // The floor of start-up: this program re-run as a child.
  if (args.size() == 3 && args[0] == "--floor-startup") {
    return suite::FloorStartup(args[1], args[2], envOr("BV_MCP_TOKEN"));
  }

  suite::Setup s;
  std::string sandbox = envOr("BV_SANDBOX");
  s.program = envOr("BV_MCP");
  try {
    for (size_t i = 0; i < args.size(); ++i) {
      const std::string& a = args[i];
      auto value = [&]() -> std::string {
        if (i + 1 >= args.size()) throw std::invalid_argument(a + " needs a value");
        return args[++i];
      };
      if (a == "--sandbox") {
        sandbox = value();
      } else if (a == "--mcp") {
        s.program = value();
      } else if (a == "--runs") {
        s.runs = std::stoi(value());
      } else if (a == "--calls") {
        s.calls = std::stoi(value());
      } else if (a == "--writes") {
        s.writes = std::stoi(value());
      } else if (a == "--idle") {
        s.idleSeconds = std::stod(value());
      } else if (a == "--only") {
        std::string list = value();
        for (size_t at = 0; at <= list.size();) {
          const size_t comma = std::min(list.find(',', at), list.size());
          s.only.push_back(list.substr(at, comma - at));
          at = comma + 1;
        }
      } else if (a == "--quick") {
        s.runs = 3;
        s.calls = 300;
        s.writes = 5;
        s.idleSeconds = 3;
      } else if (a == "-h" || a == "--help") {
        std::fputs(kUsage, stdout);
        return 0;
      } else {
        throw std::invalid_argument("unknown argument " + a);
      }
    }
    if (sandbox.empty() || s.program.empty())
      throw std::invalid_argument("give --sandbox and --mcp (or BV_SANDBOX and BV_MCP)");
    if (s.runs < 1 || s.calls < 1 || s.writes < 1 || s.idleSeconds < 0)
      throw std::invalid_argument("--runs, --calls and --writes take positive numbers");
  } catch (const std::exception& e) {
    std::fprintf(stderr, "bv-bench-suite: %s\n%s", e.what(), kUsage);
    return 2;
  }

  char dir[] = "/tmp/bv-bench.XXXXXX";
  if (!mkdtemp(dir)) {
    std::perror("bv-bench-suite: mkdtemp");
    return 1;
  }
  s.workDir = dir;
  s.caFile = s.workDir + "/ca.pem";
  s.self = selfPath();
  curl_global_init(CURL_GLOBAL_DEFAULT);

  int code = 0;
  try {
    const std::vector<std::string> env = {"PATH=/usr/bin:/bin"};
    suite::Child box({sandbox, "--ca-out", s.caFile}, env, s.workDir + "/bv-sandbox.stderr");
    s.url = std::string(box.ReadLine(std::chrono::seconds(60)));
    std::fprintf(stderr, "bench: sandbox at %s, load average %s\n", s.url.c_str(),
                 loadAverage().c_str());

    suite::Table table;
    suite::RunSuite(s, table);
    box.Stop(std::chrono::milliseconds(0));

    const std::time_t now = std::time(nullptr);
    char when[32];
    std::strftime(when, sizeof when, "%Y-%m-%d %H:%M", std::localtime(&now));
    std::printf(
        "bv-mcp against bv-sandbox, %s, %ld cores, load average %s (1 / 5 min) at the end.\n"
        "Medians of %d runs (%d small reads per side); ratios are program / floor, taken "
        "run by run.\n\n",
        when, sysconf(_SC_NPROCESSORS_ONLN), loadAverage().c_str(), s.runs, s.calls);
    table.Print(stdout);
  } catch (const std::exception& e) {
    std::fprintf(stderr, "bv-bench-suite: %s (children's standard error in %s)\n", e.what(),
                 s.workDir.c_str());
    return 1;
  }
  std::filesystem::remove_all(s.workDir);
  return code;
}
