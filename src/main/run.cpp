#include "main/run.h"

#include <sys/resource.h>
#include <unistd.h>

#include <cerrno>
#include <cstdlib>
#include <optional>
#include <thread>
#include <vector>

#include "client/client.h"
#include "config/config.h"
#include "loglib/loglib.h"
#include "main/callers.h"
#include "main/report.h"
#include "mcp/http.h"
#include "mcp/server.h"
#include "mcp/stdio.h"
#include "spec/spec.h"
#include "tooldef/tooldef.h"
#include "tools/def.h"
#include "tools/drift.h"
#include "tools/registry.h"
#include "tools/resources.h"
#include "tools/scopes.h"
#include "tools/toolsets.h"
#include "utilz/file.h"
#include "utilz/format.h"
#include "utilz/signals.h"
#include "utilz/url.h"
#include "version/version.h"

namespace bvmain {
namespace {

constexpr const char* kProgram = "bv-mcp";
constexpr std::chrono::seconds kRequestTimeout{30};
constexpr std::chrono::seconds kScopeDeadline{20};
constexpr std::chrono::seconds kDriftDeadline{20};

// Writes all of `s` to a file descriptor; the standard streams are ours alone here,
// and a failure to write them leaves nobody to tell.
void writeAll(int fd, std::string_view s) {
  while (!s.empty()) {
    const ssize_t n = ::write(fd, s.data(), s.size());
    if (n < 0 && errno == EINTR) continue;
    if (n <= 0) return;
    s.remove_prefix(static_cast<size_t>(n));
  }
}

loglib::Severity severityOf(std::string_view level) {
  if (level == "trace") return loglib::Severity::Trace;
  if (level == "debug") return loglib::Severity::Debug;
  if (level == "warning") return loglib::Severity::Warning;
  if (level == "error") return loglib::Severity::Error;
  return loglib::Severity::Info;
}

// Runs `fn` when the scope ends; the stages register their clean-up with it so that
// every way out of run releases the signal binding and then closes the logger.
class Defer {
 public:
  explicit Defer(std::function<void()> fn) : fn_(std::move(fn)) {}
  ~Defer() { fn_(); }
  Defer(const Defer&) = delete;
  Defer& operator=(const Defer&) = delete;

 private:
  std::function<void()> fn_;
};

// Hosts cap what they send a model: some only the first 40 tools of all servers, some
// refuse requests over 128 tools, some warn above about 25,000 tokens of definitions.
constexpr size_t kHostToolLimit = 40;
constexpr size_t kHostListBytes = 100'000;

void warnIfLarge(loglib::Logger& log, size_t tools, size_t bytes) {
  if (tools <= kHostToolLimit && bytes <= kHostListBytes) return;
  log.Wrn()
      .Svc(kProgram)
      .Fn("run")
      .Num("tools", tools)
      .Num("bytes", bytes)
      .Comment(utilz::Format("the tool list is larger than many hosts take (%d tools or %d "
                             "bytes); offer fewer tools with --toolsets or shorter schemas with "
                             "--schemas lean",
                             kHostToolLimit, kHostListBytes))
      .Write();
}

// Every connection to the listener holds a descriptor, an open event stream for as long as
// its session lasts, so the soft limit most systems start a process with (1,024) would
// stop it at about a thousand streams, silently: new connections wait unaccepted. The
// hard limit is what the administrator allows; the soft one is ours to raise to it.
void raiseFileLimit() {
  rlimit r{};
  if (getrlimit(RLIMIT_NOFILE, &r) == 0 && r.rlim_cur < r.rlim_max) {
    r.rlim_cur = r.rlim_max;
    setrlimit(RLIMIT_NOFILE, &r);
  }
}

// Serving MCP over HTTP until the next signal: every caller with their own token, judged
// and served by the Callers, whose one refresh loop runs beside the listener.
int serveListener(const config::Config& cfg, loglib::Logger& log, utilz::SignalBinding& signals,
                  std::vector<tooldef::ToolDef> rows, const tools::Presentation& presentation,
                  const InstructionOptions& told) {
  if (cfg.ConfirmKey.empty()) {
    log.Wrn()
        .Svc(kProgram)
        .Fn("run")
        .Comment(
            "confirmation tokens are bound to this process: a preview taken here cannot be "
            "confirmed on another replica or after a restart; share a key with "
            "--confirm-key-file")
        .Write();
  }
  tools::Confirmer confirmer = cfg.ConfirmKey.empty() ? tools::Confirmer::NewConfirmer()
                                                      : tools::Confirmer::WithKey(cfg.ConfirmKey);
  CallerSettings settings{.plane = cfg.Plane,
                          .readOnly = cfg.ReadOnly,
                          .rows = std::move(rows),
                          .presentation = presentation,
                          .told = told,
                          .confirm = cfg.Confirm,
                          .name = kProgram,
                          .version = version::kVersion,
                          .transport = [&cfg](std::string_view token)
                              -> utilz::Result<std::shared_ptr<const client::Transport>> {
                            auto made = client::New(cfg.Server, token,
                                                    std::string("bv-mcp/") + version::kVersion,
                                                    cfg.CACert, cfg.Insecure, kRequestTimeout);
                            if (!made) return std::unexpected(made.error());
                            return std::shared_ptr<const client::Transport>(std::move(*made));
                          }};
  Callers callers(std::move(settings), std::move(confirmer), log);

  // As with stdio: the serving binding takes over before the start-up one goes, and the
  // refresh loop ends (and is joined) before the callers it refreshes go away.
  utilz::SignalBinding serving(utilz::Context::Background(), {SIGINT, SIGTERM});
  signals.Release();
  const utilz::Context& servingCtx = serving.Ctx();
  std::thread refresher([&callers, &servingCtx] { callers.Run(servingCtx); });
  const Defer joinRefresher([&serving, &refresher] {
    serving.Release();
    refresher.join();
  });

  raiseFileLimit();
  const std::string& host = cfg.ListenHost;
  mcp::HttpOptions opts;
  opts.host = host;
  opts.port = cfg.ListenPort;
  opts.tlsCert = cfg.TLSCert;
  opts.tlsKey = cfg.TLSKey;
  opts.allowedOrigins = cfg.AllowedOrigins;
  opts.sessionIdle = cfg.SessionIdle;
  opts.authenticate = [&callers](const utilz::Context& ctx, std::string_view bearer) {
    return callers.Judge(ctx, bearer);
  };
  opts.known = [&callers](std::string_view bearer) { return callers.Known(bearer); };
  opts.errorLogger = [&log](std::string_view report) {
    log.WriteVerbatim(std::string("bv-mcp mcp: ").append(report));
  };
  const std::string scheme = cfg.TLSCert.empty() ? "http" : "https";
  opts.onListening = [&](uint16_t bound) {
    const bool v6 = host.find(':') != std::string::npos;
    log.Inf()
        .Svc(kProgram)
        .Fn("run")
        .Str("version", version::kVersion)
        .Str("server", utilz::RedactURL(cfg.Server))
        .Str("plane", cfg.Plane)
        .Str("listen", utilz::Format(v6 ? "%s://[%s]:%d%s" : "%s://%s:%d%s", scheme, host, bound,
                                     mcp::kEndpoint))
        .Comment("serving MCP over HTTP; each caller brings their own token")
        .Write();
  };
  const utilz::Status served = mcp::ServeHTTP(servingCtx, opts);
  if (!served) {
    log.Err()
        .Svc(kProgram)
        .Fn("run")
        .Error(served.error())
        .Comment("the listener could not start")
        .Write();
    return kExitFailure;
  }
  return kExitOK;
}

}  // namespace

Process RealProcess(int argc, char** argv) {
  Process p;
  for (int i = 1; i < argc; ++i) p.args.emplace_back(argv[i]);
  p.getenv = [](std::string_view name) {
    const char* v = std::getenv(std::string(name).c_str());
    return v ? std::string(v) : std::string();
  };
  p.readFile = utilz::ReadFile;
  return p;
}

int run(const Process& proc) {
  // 1. Configuration.
  auto parsed = config::Parse(proc.args, proc.getenv, proc.readFile);
  if (parsed.error && parsed.error->Is(config::ErrHelp())) {
    writeAll(2, parsed.config->Usage);
    return kExitOK;
  }
  if (parsed.error) {
    writeAll(2, utilz::Format("%s: %s\n", kProgram, parsed.error->Text()));
    return kExitUsage;
  }
  const config::Config& cfg = *parsed.config;
  if (cfg.Version) {
    writeAll(1, utilz::Format("%s %s (built %s, commit %s)\n", kProgram, version::kVersion,
                              version::kBuildDate, version::kCommit));
    return kExitOK;
  }
  // The tool filters are configuration too: checked against the plane's catalog before
  // anything is contacted.
  auto selection = tools::Selection::Parse(cfg.Plane, cfg.Toolsets, cfg.Tools, cfg.ExcludeTools);
  if (!selection) {
    writeAll(2, utilz::Format("%s: %s\n", kProgram, selection.error().Text()));
    return kExitUsage;
  }
  const tools::SchemaForm form =
      cfg.Schemas == "lean" ? tools::SchemaForm::Lean : tools::SchemaForm::Full;
  const tools::Presentation presentation{
      .schemas = form,
      .objectSchemaTool = form == tools::SchemaForm::Lean && selection->SelectsObjectSchemaTool()};

  // The URL as a person may see it: never with its password.
  const std::string server = utilz::RedactURL(cfg.Server);

  // 2. Logger.
  auto created = loglib::New(
      kProgram, {loglib::OptDestination(loglib::Destination::StderrConsole),
                 loglib::OptSeverity(severityOf(cfg.LogLevel)), loglib::OptSoftwareName(kProgram)});
  if (!created) {
    writeAll(2, utilz::Format("%s: logger: %s\n", kProgram, created.error().Text()));
    return kExitUsage;
  }
  loglib::Logger& log = **created;
  const Defer closeLogger([&log] { log.Close(); });

  // 3. Pinned specification: its outline, which is all that start-up needs, is compiled
  // in and cannot fail; the whole document is parsed when an object schema is first read.
  const spec::Outline& pinned = spec::PinnedOutline();

  // 4. REST client.
  auto client = client::New(cfg.Server, cfg.Token, std::string("bv-mcp/") + version::kVersion,
                            cfg.CACert, cfg.Insecure, kRequestTimeout);
  if (!client) {
    log.Err().Svc(kProgram).Fn("run").Error(client.error()).Comment("client").Write();
    return kExitUsage;
  }

  // 5. Signals: from here on an interrupt or terminate cancels the run instead of ending
  // the process at once.
  utilz::SignalBinding signals(utilz::Context::Background(), {SIGINT, SIGTERM});
  const utilz::Context& ctx = signals.Ctx();

  // 6. Token scope; a listener has no token of its own: each caller brings theirs.
  utilz::Result<tools::Scope> scope = [&]() -> utilz::Result<tools::Scope> {
    if (!cfg.Listen.empty()) return tools::Scope{};
    auto deadline = utilz::Context::WithTimeout(ctx, kScopeDeadline);
    const utilz::CancelGuard release(deadline.cancel);
    return tools::FetchScope(deadline.ctx, **client, cfg.Plane);
  }();
  if (!scope) {
    log.Err()
        .Svc(kProgram)
        .Fn("run")
        .Error(scope.error())
        .Str("server", server)
        .Str("plane", cfg.Plane)
        .Comment("the token was not accepted; check the server URL, the plane and the token")
        .Write();
    return kExitFailure;
  }

  // 7. Catalog rows of the plane.
  std::vector<tooldef::ToolDef> rows = tools::ForPlane(cfg.Plane);

  // 8. Drift check: never fails the start-up; whatever goes wrong counts as "not published".
  auto [drift, offered] = [&] {
    auto deadline = utilz::Context::WithTimeout(ctx, kDriftDeadline);
    const utilz::CancelGuard release(deadline.cancel);
    return tools::CheckDrift(deadline.ctx, **client, std::move(rows));
  }();
  if (drift.Published && (!drift.Missing.empty() || drift.Unknown > 0)) {
    loglib::LogEntry line = log.Wrn();
    line.Svc(kProgram)
        .Fn("run")
        .Str("serverVersion", drift.ServerVersion)
        .Str("pinnedVersion", pinned.Version)
        .Num("unknownOperations", drift.Unknown);
    if (!drift.Missing.empty()) line.Strs("missingTools", drift.MissingList());
    line.Comment(
            "the server's specification differs from the pinned one; tools the server lacks "
            "are left out")
        .Write();
  } else if (drift.Published) {
    log.Inf()
        .Svc(kProgram)
        .Fn("run")
        .Str("serverVersion", drift.ServerVersion)
        .Comment("the server's specification matches the pinned one")
        .Write();
  } else {
    log.Inf()
        .Svc(kProgram)
        .Fn("run")
        .Comment(utilz::Format("the server does not publish its specification; the tool table "
                               "of specification %s is used as pinned",
                               pinned.Version))
        .Write();
  }

  // Toolset listing: what each toolset would add for this token, instead of serving.
  if (cfg.ListToolsets) {
    printToolsets(cfg.Plane, scope->Allowed(offered, cfg.ReadOnly), *selection, form);
    return kExitOK;
  }

  const InstructionOptions told{.narrowed = selection->Narrows(),
                                .objectSchemaTool = presentation.objectSchemaTool};
  if (!cfg.Listen.empty()) {
    return serveListener(cfg, log, signals, selection->Filter(std::move(offered)), presentation,
                         told);
  }

  // 9. MCP server.
  std::vector<mcp::ServerOption> serverOptions = {
      mcp::WithToolCapabilities(true), mcp::WithResourceCapabilities(false, false),
      mcp::WithRecovery(), mcp::WithInstructions(instructions(cfg.Plane, *scope, told))};
  // Where the person may confirm, the host's answer to initialize decides: whether it can
  // ask them chooses the tools and the instructions of the session.
  tools::Registry* registered = nullptr;
  if (cfg.Confirm != "token") {
    serverOptions.push_back(
        mcp::WithInitializeHook([&](const mcp::ClientInfo& client) -> std::optional<std::string> {
          const tools::Confirmation by = confirmationFor(cfg.Confirm, client);
          if (by == tools::Confirmation::Withheld) {
            log.Wrn()
                .Svc(kProgram)
                .Fn("run")
                .Str("confirm", cfg.Confirm)
                .Comment(std::string(kWithheldWarning))
                .Write();
          }
          registered->SetConfirmation(by);
          InstructionOptions these = told;
          these.confirmation = by;
          return instructions(cfg.Plane, *scope, these);
        }));
  }
  mcp::Server mcpServer(kProgram, version::kVersion, std::move(serverOptions));

  // 10. Registry (only the rows the filters select, for the whole run), its first
  // activation, and the resources.
  // Confirmations are bound to this token, so no other caller's would pass here.
  tools::Registry registry(mcpServer, *client, cfg.Plane, cfg.ReadOnly,
                           selection->Filter(std::move(offered)), log, presentation,
                           tools::Confirmer::NewConfirmer().ForCaller(cfg.Token));
  registered = &registry;
  // Until a host says otherwise, the tools are those of the mode asked for.
  if (cfg.Confirm == "human") registry.SetConfirmation(tools::Confirmation::Person);
  registry.Apply(*scope);
  tools::RegisterResources(mcpServer, *client, cfg.Plane);
  warnIfLarge(log, registry.Active().size(), mcpServer.ToolListBytes());

  // 11. Check mode: the report instead of serving; nothing is read from standard input.
  if (cfg.Check) {
    printCheck(cfg, *scope, drift, registry);
    return kExitOK;
  }

  // 12. Serving, with the refresh loop on a thread of its own, both until the next
  // signal: one that came during start-up has only cut the drift check short. The serving
  // binding takes over before the start-up one is released, so no signal finds neither.
  // The loop ends when the binding is released (which cancels its context) and is joined
  // before the registry it uses goes away.
  utilz::SignalBinding serving(utilz::Context::Background(), {SIGINT, SIGTERM});
  signals.Release();
  const utilz::Context& servingCtx = serving.Ctx();
  std::thread refresher([&registry, &servingCtx] { registry.Run(servingCtx); });
  const Defer joinRefresher([&serving, &refresher] {
    serving.Release();
    refresher.join();
  });
  log.Inf()
      .Svc(kProgram)
      .Fn("run")
      .Str("version", version::kVersion)
      .Str("server", server)
      .Str("plane", cfg.Plane)
      .Str("owner", scope->Owner)
      .Num("tools", registry.Active().size())
      .Comment("serving MCP over stdio")
      .Write();
  // The MCP layer's own reports go through the logger's writer, the one writer of
  // standard error, in their own line format.
  mcp::StdioOptions stdio;
  stdio.errorLogger = [&log](std::string_view report) {
    log.WriteVerbatim(std::string("bv-mcp mcp: ").append(report));
  };
  const utilz::Status served = mcp::ServeStdio(mcpServer, servingCtx, stdio);

  // 13. End of serving.
  if (!served && !utilz::IsCancellation(served.error())) {
    log.Err().Svc(kProgram).Fn("run").Error(served.error()).Comment("stdio server ended").Write();
    return kExitFailure;
  }
  return kExitOK;
}

}  // namespace bvmain
