// Costs of logging on the caller's side: an entry below the threshold (must be nearly
// free and allocate nothing), an entry handed to the writer thread over the unbuffered
// hand-over this program uses and over a buffered queue, and the console formatting
// that the writer thread does per line.
#include <benchmark/benchmark.h>

#include <atomic>
#include <cstdlib>
#include <new>

#include "loglib/console.h"
#include "loglib/loglib.h"
#include "loglib/record.h"

// Counts every allocation in this binary, so that a benchmark can report allocations
// per operation. A relaxed increment costs next to nothing for the other benchmarks.
// The standard operator delete already releases with free, so it needs no partner;
// kept out of line so the compiler does not pair the inlined malloc with that delete
// and warn about a mismatch.
namespace {
std::atomic<uint64_t> gAllocations{0};
}  // namespace

[[gnu::noinline]] void* operator new(std::size_t n) {
  gAllocations.fetch_add(1, std::memory_order_relaxed);
  if (void* p = std::malloc(n == 0 ? 1 : n)) return p;
  throw std::bad_alloc();
}

namespace {

class discardLines final : public loglib::LineWriter {
 public:
  utilz::Status WriteLine(std::string_view line) override {
    benchmark::DoNotOptimize(line.data());
    return {};
  }
};

std::unique_ptr<loglib::Logger> newLogger(loglib::Severity threshold, int queueSize) {
  auto l = loglib::New("bv-mcp", {loglib::OptSeverity(threshold),
                                  loglib::OptLineWriter(std::make_shared<discardLines>()),
                                  [queueSize](loglib::Settings& s) { s.queueSize = queueSize; }});
  return std::move(*l);
}

void logOneLine(loglib::Logger& log, int64_t i) {
  log.Inf()
      .Svc("tools")
      .Fn("Refresh")
      .Str("plane", "adm")
      .Num("tools", i)
      .Bool("readOnly", false)
      .Comment("the tool list now has %d tools", i)
      .Write();
}

// Allocations per iteration, counted over the timed loop only.
class allocationCounter {
 public:
  explicit allocationCounter(benchmark::State& state)
      : state_(state), start_(gAllocations.load()) {}
  ~allocationCounter() {
    state_.counters["allocs/op"] = benchmark::Counter(
        static_cast<double>(gAllocations.load() - start_), benchmark::Counter::kAvgIterations);
  }

 private:
  benchmark::State& state_;
  uint64_t start_;
};

void BM_EntryBelowThreshold(benchmark::State& state) {
  auto log = newLogger(loglib::Severity::Warning, 0);
  int64_t i = 0;
  {
    allocationCounter allocs(state);
    for (auto _ : state) logOneLine(*log, ++i);
  }
  log->Close();
}
BENCHMARK(BM_EntryBelowThreshold);

// The configuration this program runs with: each entry waits until the writer thread
// has taken the previous one.
void BM_EntryToDiscardingDestination(benchmark::State& state) {
  auto log = newLogger(loglib::Severity::Info, 0);
  int64_t i = 0;
  {
    allocationCounter allocs(state);
    for (auto _ : state) logOneLine(*log, ++i);
  }
  log->Close();
}
BENCHMARK(BM_EntryToDiscardingDestination)->UseRealTime();

// With a buffered queue the caller only builds and copies the record.
void BM_EntryToDiscardingDestinationQueued(benchmark::State& state) {
  auto log = newLogger(loglib::Severity::Info, 5000);
  int64_t i = 0;
  {
    allocationCounter allocs(state);
    for (auto _ : state) logOneLine(*log, ++i);
  }
  log->Close();
}
BENCHMARK(BM_EntryToDiscardingDestinationQueued)->UseRealTime();

// What the writer thread spends turning one record into its console line.
void BM_ConsoleLine(benchmark::State& state) {
  std::string rec;
  loglib::beginRecord(rec, 1793806079'123'000'000);
  loglib::appendText(rec, "service", "bv-mcp");
  loglib::appendText(rec, "subsystem", "tools");
  loglib::appendText(rec, "fn", "Refresh");
  loglib::appendText(rec, "plane", "adm");
  loglib::appendInt(rec, "tools", 42);
  loglib::appendBool(rec, "readOnly", false);
  loglib::appendText(rec, "comment", "the tool list now has 42 tools");
  std::string line;
  for (auto _ : state) {
    line.clear();
    auto st = loglib::AppendConsoleLine(line, loglib::Severity::Info, rec);
    benchmark::DoNotOptimize(st);
    benchmark::DoNotOptimize(line.data());
  }
  state.SetBytesProcessed(static_cast<int64_t>(state.iterations() * line.size()));
}
BENCHMARK(BM_ConsoleLine);

}  // namespace
