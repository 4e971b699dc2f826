// Result shaping of long lists: cutList alone (each item encoded once, up to the answer
// limit), jsonResult of the envelope (the encoding of the whole list that finds it too
// long, then the cut) and resultFromResponse (the parse of the answer body first, as a
// tool call does it), over 10,000 users (about 2.25 MB) and over a list of about 32 MiB,
// the largest answer the client accepts.
//
// Memory counter: `peakGrowth` is how far the resident size rose above where it stood
// when the benchmark began (the input list excluded): the peak is reset through
// /proc/self/clear_refs first, so each benchmark reads its own.
#include <benchmark/benchmark.h>

#include <cstdio>
#include <map>

#include "client/client.h"
#include "tools/result.h"
#include "utilz/json.h"

namespace {

namespace json = boost::json;

// The resident size now and its peak, in bytes.
std::pair<double, double> residentBytes() {
  std::FILE* f = std::fopen("/proc/self/status", "r");
  if (!f) return {0, 0};
  double rss = 0, hwm = 0;
  char line[256];
  while (std::fgets(line, sizeof line, f)) {
    double kib = 0;
    if (std::sscanf(line, "VmRSS: %lf kB", &kib) == 1) rss = kib * 1024;
    if (std::sscanf(line, "VmHWM: %lf kB", &kib) == 1) hwm = kib * 1024;
  }
  std::fclose(f);
  return {rss, hwm};
}

// Sets the peak back to the resident size now; returns that size.
double resetPeak() {
  if (std::FILE* f = std::fopen("/proc/self/clear_refs", "w")) {
    std::fputs("5", f);
    std::fclose(f);
  }
  return residentBytes().first;
}

// A user as the console lists it, about 225 bytes of JSON.
json::value user(int i) {
  char id[32], name[32];
  std::snprintf(id, sizeof id, "u-%08x", static_cast<unsigned>(i) * 2654435761u);
  std::snprintf(name, sizeof name, "user%06d", i);
  return json::object{
      {"id", id},
      {"name", name},
      {"displayName", std::string("User ") + std::to_string(i)},
      {"email", std::string(name) + "@example.com"},
      {"enabled", i % 7 != 0},
      {"homeDir", std::string("/home/") + name},
      {"quotaMb", 1024 + i % 4096},
      {"auth", json::object{{"methods", json::array{"password", "publickey"}}}},
      {"createdAt", "2026-01-02T03:04:05Z"},
  };
}

// The items of a list of about `bytes` bytes of JSON.
const json::array& usersOf(size_t bytes) {
  static std::map<size_t, json::array> made;
  auto& a = made[bytes];
  if (a.empty()) {
    size_t size = 2;
    for (int i = 0; size < bytes; ++i) {
      a.push_back(user(i));
      size += utilz::WriteJSON(a.back()).size() + 1;
    }
  }
  return a;
}

constexpr size_t kTenThousand = 10'000;
constexpr size_t k32MiB = 33'554'432 - (512 << 10);  // just under the client's limit

const json::array& listOf(int which) {
  if (which == 0) {
    static const json::array ten = [] {
      json::array a;
      for (size_t i = 0; i < kTenThousand; ++i) a.push_back(user(static_cast<int>(i)));
      return a;
    }();
    return ten;
  }
  return usersOf(k32MiB);
}

void report(benchmark::State& state, size_t items, double rssBefore) {
  state.counters["items"] = static_cast<double>(items);
  state.counters["peakGrowth"] = residentBytes().second - rssBefore;
}

void cutList(benchmark::State& state, int which) {
  const json::array& items = listOf(which);
  const tools::envelope e{.Status = 200, .Total = static_cast<int64_t>(items.size())};
  const double before = resetPeak();
  for (auto _ : state) {
    std::string text = tools::cutList(items, e);
    if (text.size() > tools::kAnswerLimit) state.SkipWithError("the cut text is too long");
    benchmark::DoNotOptimize(text);
  }
  report(state, items.size(), before);
}
BENCHMARK_CAPTURE(cutList, items10k, 0)->Unit(benchmark::kMillisecond);
BENCHMARK_CAPTURE(cutList, list32MiB, 1)->Unit(benchmark::kMillisecond);

void jsonResultOfList(benchmark::State& state, int which) {
  const json::array& items = listOf(which);
  const tools::envelope e{
      .Status = 200, .Body = json::value(items), .Total = static_cast<int64_t>(items.size())};
  const double before = resetPeak();
  for (auto _ : state) {
    auto r = tools::jsonResult(e);
    if (r.isError || r.content.at(0).text.size() > tools::kAnswerLimit)
      state.SkipWithError("no cut text result");
    benchmark::DoNotOptimize(r);
  }
  report(state, items.size(), before);
}
BENCHMARK_CAPTURE(jsonResultOfList, items10k, 0)->Unit(benchmark::kMillisecond);
BENCHMARK_CAPTURE(jsonResultOfList, list32MiB, 1)->Unit(benchmark::kMillisecond);

void resultFromResponseOfList(benchmark::State& state, int which) {
  const json::array& items = listOf(which);
  client::Response resp;
  resp.Status = 200;
  resp.Header.Add("Content-Type", "application/json");
  resp.Header.Add("X-Total-Count", std::to_string(items.size()));
  resp.Body = utilz::WriteJSON(json::value(items));
  const double before = resetPeak();
  for (auto _ : state) {
    auto r = tools::resultFromResponse(resp);
    if (r.isError) state.SkipWithError(r.content.at(0).text.c_str());
    benchmark::DoNotOptimize(r);
  }
  state.SetBytesProcessed(static_cast<int64_t>(state.iterations() * resp.Body.size()));
  report(state, items.size(), before);
}
BENCHMARK_CAPTURE(resultFromResponseOfList, items10k, 0)->Unit(benchmark::kMillisecond);
BENCHMARK_CAPTURE(resultFromResponseOfList, list32MiB, 1)->Unit(benchmark::kMillisecond);

}  // namespace
