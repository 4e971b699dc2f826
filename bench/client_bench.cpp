// The REST client's Do against its floor: the same small GET made by a bare libcurl
// easy handle that keeps its connection, both against one loopback HTTPS server.
#include <benchmark/benchmark.h>
#include <curl/curl.h>

#include <atomic>
#include <memory>
#include <mutex>

#include "client/client.h"
#include "testsupport/tls.h"

namespace {

// The shared test fixture: one loopback TLS server that answers every GET path with the same small
// JSON user, and a client for it that trusts the test CA through a temporary PEM file. Members are
// set up in declaration order, so the certificates exist before the CA file and the server that
// use them.
struct Fixture {
  testsupport::Certs certs = testsupport::MakeCerts();
  std::string caFile = testsupport::WriteTempFile("ca.pem", certs.caPem);
  testsupport::TestServer server{&certs};
  std::shared_ptr<client::Client> cl;

  Fixture() {
    // Raises the keep-alive count far above any run's request count, so the server never closes a
    // kept connection and both benchmarks measure reuse rather than new handshakes.
    server.Http().set_keep_alive_max_count(1 << 30);
    server.Http().Get(".*", [](const httplib::Request&, httplib::Response& w) {
      w.set_content(R"({"id":7,"name":"alice","email":"alice@example.com"})", "application/json");
    });
    server.Start();
    cl = client::New(server.URL(), "bvat_bench", "bv-mcp/1.0.0", caFile, false,
                     std::chrono::seconds(30))
             .value();
  }
};

Fixture& fixture() {
  // The function-local static is set up only once, even when the five benchmark threads first call
  // this at the same moment, and it is never deleted, so the server outlives every thread.
  static Fixture* f = new Fixture();  // lives for the whole run; threads share it
  return *f;
}

// Appends spaces of the same length instead of the bytes, so the body's size is right without
// copying the content. Returning size * n tells libcurl that every byte was taken; any other count
// aborts the transfer.
size_t discard(char*, size_t size, size_t n, void* p) {
  static_cast<std::string*>(p)->append(size * n, ' ');
  return size * n;
}

// Each benchmark thread builds its own easy handle outside the timed loop, so the connection it
// opens stays in use across iterations and only the requests are timed.
void BM_BareCurlGet(benchmark::State& state) {
  Fixture& f = fixture();
  CURL* h = curl_easy_init();
  std::string url = f.server.URL() + "/api/v1/adm/users/7";
  std::string body;
  curl_slist* headers = nullptr;
  headers = curl_slist_append(headers, "Authorization: Bearer bvat_bench");
  headers = curl_slist_append(headers, "Accept: application/json");
  curl_easy_setopt(h, CURLOPT_URL, url.c_str());
  curl_easy_setopt(h, CURLOPT_CAINFO, f.caFile.c_str());
  curl_easy_setopt(h, CURLOPT_HTTPHEADER, headers);
  curl_easy_setopt(h, CURLOPT_WRITEFUNCTION, &discard);
  curl_easy_setopt(h, CURLOPT_WRITEDATA, &body);
  // Stops libcurl from using signals, which several threads running handles at once require.
  curl_easy_setopt(h, CURLOPT_NOSIGNAL, 1L);
  for (auto _ : state) {
    body.clear();
    if (curl_easy_perform(h) != CURLE_OK) state.SkipWithError("curl failed");
    benchmark::DoNotOptimize(body);
  }
  curl_slist_free_all(headers);
  curl_easy_cleanup(h);
}
// Threads(1) and Threads(5) are separate runs. UseRealTime reports wall time, because most of a
// request is spent waiting on the server thread, not on this thread's CPU.
BENCHMARK(BM_BareCurlGet)->Threads(1)->Threads(5)->UseRealTime();

void BM_ClientDoGet(benchmark::State& state) {
  Fixture& f = fixture();
  for (auto _ : state) {
    auto r = f.cl->Do(utilz::Context::Background(), "GET", "/adm/users/7", {});
    if (r.error) state.SkipWithError(r.error->Text().c_str());
    benchmark::DoNotOptimize(r);
  }
}
BENCHMARK(BM_ClientDoGet)->Threads(1)->Threads(5)->UseRealTime();

}  // namespace
