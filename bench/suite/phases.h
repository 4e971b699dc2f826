// The measurements of the suite, in the order they run against one sandbox: start-up
// (fresh processes), then one long-lived bv-mcp for tools/list, the small read, the
// concurrent callers, the two-step write, the two long lists, the tool lists that fit a
// host (fresh processes, one per toolset and schema form) and the idle minute; last, a
// bv-mcp serving over HTTP (listener.h).
#pragma once

#include <algorithm>
#include <functional>
#include <string>
#include <string_view>
#include <vector>

#include "report.h"

namespace suite {

struct Setup {
  std::string self;     // this program, re-run for the floor of start-up
  std::string program;  // bv-mcp
  std::string url;      // the sandbox's base URL
  std::string caFile;
  std::string workDir;  // standard error of the children goes here
  std::string token = "bvat_sandbox_admin";
  int runs = 7;             // runs of every timed figure; medians are over these
  int calls = 2000;         // small reads per side, sequential and concurrent each
  int writes = 30;          // two-step writes per side
  double idleSeconds = 60;  // the window of the idle measurement
  // The parts to run (start-up, list, read, concurrent, write, lists, fit, idle, http);
  // empty: all.
  // For profiling one of them; the table then shows only what was measured.
  std::vector<std::string> only;
  bool Runs(std::string_view part) const {
    return only.empty() || std::find(only.begin(), only.end(), part) != only.end();
  }
};

void RunSuite(const Setup& s, Table& t);

class BareClient;

// What the parts share.
// Runs both sides of round `round`, the program's first in odd rounds: alternating which
// side goes first spreads a burst of the machine's other load over both.
void Alternate(int round, const std::function<void()>& program, const std::function<void()>& floor);
double Median(std::vector<double> v);
double Percentile(std::vector<double> v, double p);
double ThreadCpuMs();  // the CPU time of the calling thread
// Throws unless `answer` is a tool result without the error flag (checked at its end,
// where the program writes it).
void ExpectResult(std::string_view answer, std::string_view what);
// The params of tools/call.
std::string ToolCall(std::string_view name, std::string_view arguments);
// A request of the sandbox's control channel; throws unless it answers 200.
void Control(const Setup& s, std::string_view method, const std::string& path,
             std::string_view body = {});
std::string FirstUserId(BareClient& bare);

// The floor of start-up in this process (run as a child by the suite): the token scope
// and the published description over one new TLS connection, both parsed. Prints one
// line and returns the exit code.
int FloorStartup(const std::string& url, const std::string& caFile, const std::string& token);

}  // namespace suite
