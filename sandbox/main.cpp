// bv-sandbox: the stand-in for the management console. Reads the command line, loads
// the pinned API description, makes a certificate if it was given none, starts the
// console on 127.0.0.1, prints its address, and serves until interrupted.
#include <malloc.h>
#include <signal.h>
#include <stdlib.h>
#include <unistd.h>

#include <cstdio>
#include <filesystem>
#include <fstream>
#include <string>
#include <vector>

#include "sandbox/console.h"
#include "sandbox/options.h"
#include "sandbox/routes.h"
#include "sandbox/server.h"
#include "spec/spec.h"
#include "utilz/file.h"
#include "utilz/json.h"

namespace {

constexpr int kExitUsage = 2;

int fail(const std::string& text) {
  std::fprintf(stderr, "bv-sandbox: %s\n", text.c_str());
  return kExitUsage;
}

bool writeFile(const std::string& path, const std::string& content) {
  std::ofstream f(path, std::ios::binary | std::ios::trunc);
  f << content;
  return static_cast<bool>(f.flush());
}

}  // namespace

int main(int argc, char** argv) {
  // A long list's answer is built in some hundreds of megabytes that glibc keeps, freed,
  // in the arena of the thread that built it; with an arena per connection thread the
  // console grew by that much for every new connection (gigabytes within one benchmark)
  // and each connection's first long list paid its page faults anew, about a second.
  // Two arenas keep that memory warm for every connection.
  mallopt(M_ARENA_MAX, 2);
  // Signals are taken by sigwait below; block them before any thread starts.
  sigset_t stop;
  sigemptyset(&stop);
  sigaddset(&stop, SIGINT);
  sigaddset(&stop, SIGTERM);
  pthread_sigmask(SIG_BLOCK, &stop, nullptr);
  signal(SIGPIPE, SIG_IGN);

  const std::vector<std::string> args(argv + 1, argv + argc);
  auto parsed = sandbox::ParseArgs(args, utilz::ReadFile);
  if (!parsed) return fail(parsed.error().Text());
  const sandbox::Options& o = *parsed;
  if (o.help) {
    std::fputs(sandbox::Usage().c_str(), stderr);
    return 0;
  }

  auto pinned = spec::Load();
  if (!pinned) return fail("the pinned API description: " + pinned.error().Text());
  const sandbox::Routes routes(**pinned);

  sandbox::ConsoleOptions co;
  co.tokens = o.tokens;
  co.serveOpenApi = o.serveOpenApi;
  co.seed = o.seed;
  co.users = o.users;
  if (!o.openapiFile.empty()) {
    auto doc = utilz::ReadFile(o.openapiFile);
    if (!doc) return fail("--openapi: " + doc.error().Text());
    co.openapiDocument = *doc;
  }

  sandbox::ServerConfig sc;
  sc.port = o.port;
  sc.http = o.http;
  sc.control = o.control;
  sc.log = o.log;
  std::string caPath;
  // A directory made here for the CA certificate goes when the sandbox does; one the
  // caller named stays.
  std::string madeDir;
  struct RemoveDir {
    const std::string& dir;
    ~RemoveDir() {
      if (!dir.empty()) std::filesystem::remove_all(dir);
    }
  } removeDir{madeDir};
  if (!o.http && !o.certFile.empty()) {
    auto cert = utilz::ReadFile(o.certFile);
    if (!cert) return fail("--cert: " + cert.error().Text());
    auto key = utilz::ReadFile(o.keyFile);
    if (!key) return fail("--key: " + key.error().Text());
    sc.certPem = *cert;
    sc.keyPem = *key;
  } else if (!o.http) {
    const sandbox::MadeCerts made = sandbox::MakeCertificates();
    caPath = o.caOut;
    if (caPath.empty()) {
      const char* tmp = getenv("TMPDIR");
      std::string dir = std::string(tmp && *tmp ? tmp : "/tmp") + "/bv-sandbox.XXXXXX";
      if (!mkdtemp(dir.data())) return fail("cannot make a directory for the CA certificate");
      madeDir = dir;
      caPath = dir + "/ca.pem";
    }
    if (!writeFile(caPath, made.caPem)) return fail("--ca-out: cannot write " + caPath);
    sc.certPem = made.certPem;
    sc.keyPem = made.keyPem;
  }

  sandbox::Console console(routes, co);
  auto server = sandbox::Server::Start(console, sc);
  if (!server) return fail(server.error().Text());
  const std::string url = (*server)->URL();

  std::fprintf(stderr, "bv-sandbox: listening on %s\n", url.c_str());
  if (!caPath.empty()) std::fprintf(stderr, "bv-sandbox: CA certificate in %s\n", caPath.c_str());
  for (const auto& t : console.Tokens()) {
    std::string about = "plane " + t.plane;
    if (!t.vsite.empty()) about += ", virtual site " + t.vsite;
    if (t.readOnly) about += ", read-only";
    if (t.serviceActions) about += ", service actions";
    std::fprintf(stderr, "bv-sandbox: token %s (%s)\n", t.secret.c_str(), about.c_str());
  }
  if (!o.readyFile.empty()) {
    const std::string ready = utilz::WriteJSON(
        boost::json::object{{"url", url}, {"caCert", caPath}, {"port", (*server)->Port()}},
        {.sortKeys = false});
    // Written whole under another name first, so that a reader never sees half of it.
    if (!writeFile(o.readyFile + ".tmp", ready + "\n") ||
        rename((o.readyFile + ".tmp").c_str(), o.readyFile.c_str()) != 0) {
      return fail("--ready-file: cannot write " + o.readyFile);
    }
  }
  std::printf("%s\n", url.c_str());
  std::fflush(stdout);

  int sig = 0;
  sigwait(&stop, &sig);
  std::fprintf(stderr, "bv-sandbox: stopping on signal %d\n", sig);
  (*server)->Stop();
  return 0;
}
