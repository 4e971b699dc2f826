// The spec module on the pinned document: Parse, which runs once at start-up and once
// per drift check on a document of the same size, and Schema of the component schema
// with the largest expansion, the costliest read of the schema resource.
//
// Memory counters: `heldBytes` is the heap that one parsed Document keeps; `maxRSS` the
// peak resident size of this process so far (run with --benchmark_filter=spec to see
// the module alone).
#include <benchmark/benchmark.h>
#include <malloc.h>
#include <sys/resource.h>

#include "spec/spec.h"
#include "utilz/json.h"

namespace {

double maxRSSBytes() {
  rusage ru{};
  getrusage(RUSAGE_SELF, &ru);
  return static_cast<double>(ru.ru_maxrss) * 1024.0;  // Linux reports kibibytes
}

void specParsePinned(benchmark::State& state) {
  const std::string_view bytes = spec::PinnedJSON();
  for (auto _ : state) {
    auto doc = spec::Parse(bytes);
    if (!doc) {
      state.SkipWithError(doc.error().Text().c_str());
      return;
    }
    benchmark::DoNotOptimize(doc->get());
  }
  state.SetBytesProcessed(static_cast<int64_t>(state.iterations() * bytes.size()));

  const size_t before = mallinfo2().uordblks;
  auto held = spec::Parse(bytes);
  state.counters["heldBytes"] = static_cast<double>(mallinfo2().uordblks - before);
  state.counters["maxRSS"] = maxRSSBytes();
}
BENCHMARK(specParsePinned)->Unit(benchmark::kMillisecond);

void specSchemaLargest(benchmark::State& state) {
  auto doc = spec::Load();
  if (!doc) {
    state.SkipWithError(doc.error().Text().c_str());
    return;
  }
  std::string largest;
  size_t largestSize = 0;
  for (const std::string& name : (*doc)->SchemaNames()) {
    const size_t size = utilz::WriteJSON(*(*doc)->Schema(name)).size();
    if (size > largestSize) {
      largest = name;
      largestSize = size;
    }
  }
  if (largest.empty()) {
    state.SkipWithError("the pinned document has no schemas");
    return;
  }
  for (auto _ : state) {
    auto s = (*doc)->Schema(largest);
    benchmark::DoNotOptimize(s);
  }
  state.SetLabel(largest);
  state.counters["expandedBytes"] = static_cast<double>(largestSize);
  state.counters["maxRSS"] = maxRSSBytes();
}
BENCHMARK(specSchemaLargest)->Unit(benchmark::kMicrosecond);

}  // namespace
