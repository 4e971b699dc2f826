// The client's transfers: the pool of libcurl handles, the request Do builds and runs,
// and the reading of the answer into memory or a BodyReader. Decoding (decode.h) and the
// trusted roots (trust.h) live in files of their own.
#include "client/client.h"

#include <curl/curl.h>

#include <algorithm>
#include <charconv>
#include <cstring>
#include <mutex>

#include "client/decode.h"
#include "client/trust.h"
#include "utilz/format.h"
#include "utilz/json.h"
#include "utilz/memory.h"
#include "utilz/text.h"
#include "utilz/url.h"

namespace client {

using utilz::Error;
using utilz::Format;

// ---------------------------------------------------------------------------
// Header and Response

void Header::Add(std::string name, std::string value) {
  entries_.emplace_back(std::move(name), std::move(value));
}

std::string Header::Get(std::string_view name) const {
  for (const auto& [k, v] : entries_) {
    if (utilz::EqualFoldASCII(k, name)) return v;
  }
  return {};
}

std::vector<std::string> Header::Values(std::string_view name) const {
  std::vector<std::string> out;
  for (const auto& [k, v] : entries_) {
    if (utilz::EqualFoldASCII(k, name)) out.push_back(v);
  }
  return out;
}

bool Header::Has(std::string_view name) const {
  return std::any_of(entries_.begin(), entries_.end(),
                     [&](const auto& e) { return utilz::EqualFoldASCII(e.first, name); });
}

std::pair<int64_t, bool> Response::Total() const {
  const std::string header = Header.Get("X-Total-Count");
  std::string_view v = header;
  if (v.empty()) return {0, false};
  // A leading "+" is a valid sign, which from_chars does not take.
  const bool plus = v.front() == '+';
  if (plus) v.remove_prefix(1);
  if (v.empty() || (plus && v.front() == '-')) return {0, false};
  int64_t n = 0;
  auto [ptr, ec] = std::from_chars(v.data(), v.data() + v.size(), n);
  if (ec != std::errc() || ptr != v.data() + v.size()) return {0, false};
  return {n, true};
}

std::optional<boost::json::value> Response::JSON() const {
  if (utilz::TrimSpace(Body).empty()) return std::nullopt;
  auto v = utilz::ParseJSON(Body);
  if (!v) return boost::json::value(boost::json::string(Body));
  return std::move(*v);
}

// ---------------------------------------------------------------------------
// Query strings

std::string QueryEscape(std::string_view s) {
  static constexpr char kHex[] = "0123456789ABCDEF";
  std::string out;
  out.reserve(s.size());
  for (const char ch : s) {
    const auto c = static_cast<unsigned char>(ch);
    if ((c >= 'a' && c <= 'z') || (c >= 'A' && c <= 'Z') || (c >= '0' && c <= '9') || c == '-' ||
        c == '_' || c == '.' || c == '~') {
      out.push_back(ch);
    } else if (c == ' ') {
      out.push_back('+');
    } else {
      out.push_back('%');
      out.push_back(kHex[c >> 4]);
      out.push_back(kHex[c & 15]);
    }
  }
  return out;
}

std::string EncodeQuery(const std::map<std::string, std::vector<std::string>>& q) {
  std::string out;
  for (const auto& [name, values] : q) {  // std::map: ascending byte order
    const std::string key = QueryEscape(name);
    for (const auto& v : values) {
      if (!out.empty()) out.push_back('&');
      out.append(key).push_back('=');
      out.append(QueryEscape(v));
    }
  }
  return out;
}

// ---------------------------------------------------------------------------
// The transport

namespace {

void globalInit() {
  static std::once_flag once;
  std::call_once(once, [] { curl_global_init(CURL_GLOBAL_DEFAULT); });
}

// One transfer handle with its own connection cache; pooled by the client. The
// decompressor is the handle's too (see Inflater).
struct Conn {
  CURLM* multi = nullptr;
  CURL* easy = nullptr;
  Inflater inflater;
  Conn() : multi(curl_multi_init()), easy(curl_easy_init()) {}
  ~Conn() {
    if (easy) curl_easy_cleanup(easy);
    if (multi) curl_multi_cleanup(multi);
  }
  Conn(const Conn&) = delete;
  Conn& operator=(const Conn&) = delete;
};

// What one transfer collects.
struct Transfer {
  Conn* conn = nullptr;
  std::string body;
  client::Header header;
  bool tooLarge = false;
  Coding coding = Coding::kIdentity;
  std::string codingError;
  BodyReader* reader = nullptr;  // the request's, until the status says whether it reads
  bool decided = false;          // the status of this answer has been looked at
  size_t read = 0;               // body bytes handed to the reader
};

// From this length on, a body of unknown length gets room for the largest answer at once.
constexpr size_t kReserveAllFrom = 1 << 20;

// Keeps `len` more bytes of the body (or hands them to the reader), or marks the answer
// too large.
bool keep(Transfer* t, const char* data, size_t len) {
  if (!t->decided) {
    // A refusal's body makes the APIError, so only an answer below 400 is read away.
    t->decided = true;
    long status = 0;
    curl_easy_getinfo(t->conn->easy, CURLINFO_RESPONSE_CODE, &status);
    if (status >= 400) t->reader = nullptr;
  }
  if (t->reader) {
    if (t->read + len > kMaxAnswerBytes) {
      t->tooLarge = true;
      return false;
    }
    t->read += len;
    t->reader->Read(std::string_view(data, len));
    return true;
  }
  if (t->body.size() + len > kMaxAnswerBytes) {
    t->tooLarge = true;
    return false;  // nothing past the limit is kept
  }
  if (t->body.empty() && t->coding == Coding::kIdentity) {
    // The announced length, when there is one, is the room the body takes, made once:
    // no copy at each doubling, and a body of a few megabytes comes from the heap's warm
    // pages instead of a fresh mapping whose every page faults on first touch.
    curl_off_t announced = -1;
    curl_easy_getinfo(t->conn->easy, CURLINFO_CONTENT_LENGTH_DOWNLOAD_T, &announced);
    if (announced > 0) {
      t->body.reserve(std::min(static_cast<size_t>(announced), kMaxAnswerBytes));
      utilz::AdviseHugePages(t->body.data(), t->body.capacity());
    }
  }
  // A body of unknown length past a megabyte may well be long. Room for the largest
  // answer is address space only until written; it saves the copy at every doubling,
  // and as one mapping of its own it goes back to the system whole with the answer.
  if (t->body.size() + len > std::max(kReserveAllFrom, t->body.capacity()) &&
      t->body.capacity() < kMaxAnswerBytes) {
    t->body.reserve(kMaxAnswerBytes);
    utilz::AdviseHugePages(t->body.data(), t->body.capacity());
  }
  t->body.append(data, len);
  return true;
}

// Keeps decoded bytes: keep as an Inflater's sink.
bool keepDecoded(void* t, const char* data, size_t len) {
  return keep(static_cast<Transfer*>(t), data, len);
}

size_t onBody(char* data, size_t size, size_t n, void* p) {
  auto* t = static_cast<Transfer*>(p);
  const size_t len = size * n;
  bool ok = false;
  switch (t->coding) {
    case Coding::kIdentity:
      ok = keep(t, data, len);
      break;
    case Coding::kCompressed:
      ok = t->conn->inflater.Feed(data, len, &keepDecoded, t, t->codingError);
      break;
    case Coding::kUnknown:
      break;
  }
  return ok ? len : 0;  // 0 aborts the transfer
}

size_t onHeader(char* data, size_t size, size_t n, void* p) {
  auto* t = static_cast<Transfer*>(p);
  const size_t len = size * n;
  std::string_view line(data, len);
  while (!line.empty() && (line.back() == '\n' || line.back() == '\r')) line.remove_suffix(1);
  if (line.starts_with("HTTP/")) {
    t->header.Clear();  // a new answer begins (after an interim 1xx one)
    t->coding = Coding::kIdentity;
    t->decided = false;
  } else if (const size_t colon = line.find(':'); colon != std::string_view::npos) {
    std::string_view value = line.substr(colon + 1);
    while (!value.empty() && (value.front() == ' ' || value.front() == '\t'))
      value.remove_prefix(1);
    while (!value.empty() && (value.back() == ' ' || value.back() == '\t')) value.remove_suffix(1);
    const std::string_view name = line.substr(0, colon);
    if (utilz::EqualFoldASCII(name, "Content-Encoding")) {
      t->coding = CodingOf(value);
      if (t->coding == Coding::kUnknown) {
        t->codingError =
            Format("the answer is encoded as %q, which the adapter does not read", value);
      }
    }
    t->header.Add(std::string(name), std::string(value));
  }
  return len;
}

// An HTTP method is a token: visible ASCII without separators.
bool validMethod(std::string_view m) {
  if (m.empty()) return false;
  for (const char c : m) {
    if (c <= 0x20 || c >= 0x7F || std::strchr("()<>@,;:\\\"/[]?={}", c) != nullptr) return false;
  }
  return true;
}

}  // namespace

struct Client::Impl {
  std::string base;  // scheme://authority/base-path, without trailing "/"
  std::string token;
  std::string userAgent;
  bool insecure = false;
  std::chrono::milliseconds timeout{0};
  TrustStore trust;

  CURLSH* share = nullptr;
  std::mutex shareMu[CURL_LOCK_DATA_LAST];

  std::mutex poolMu;
  std::vector<std::shared_ptr<Conn>> idle;

  ~Impl() {
    idle.clear();
    if (share) curl_share_cleanup(share);
  }

  std::shared_ptr<Conn> acquire() {
    {
      std::lock_guard lock(poolMu);
      if (!idle.empty()) {
        auto c = std::move(idle.back());  // the most recently used keeps its connection warm
        idle.pop_back();
        return c;
      }
    }
    return std::make_shared<Conn>();
  }

  void release(std::shared_ptr<Conn> c) {
    std::lock_guard lock(poolMu);
    if (idle.size() < 16) idle.push_back(std::move(c));
  }

  static void lock(CURL*, curl_lock_data data, curl_lock_access, void* p) {
    static_cast<Impl*>(p)->shareMu[data].lock();
  }
  static void unlock(CURL*, curl_lock_data data, void* p) {
    static_cast<Impl*>(p)->shareMu[data].unlock();
  }

  static CURLcode onSSLContext(CURL*, void* sslctx, void* p) {
    const auto* impl = static_cast<const Impl*>(p);
    return impl->trust.Install(static_cast<SSL_CTX*>(sslctx)) ? CURLE_OK : CURLE_OUT_OF_MEMORY;
  }
};

Client::Client(std::unique_ptr<Impl> impl) : impl_(std::move(impl)) {}
Client::~Client() = default;

utilz::Result<std::shared_ptr<Client>> New(std::string_view server, std::string_view token,
                                           std::string_view userAgent, const std::string& caCert,
                                           bool insecure, std::chrono::milliseconds timeout) {
  globalInit();
  while (!server.empty() && server.back() == '/') server.remove_suffix(1);
  auto url = utilz::ParseURL(server);
  if (!url) return utilz::Fail(Error::Wrap("server URL", url.error()));

  auto impl = std::make_unique<Client::Impl>();
  {
    std::string base = url->scheme + "://";
    if (!url->userinfo.empty()) base.append(url->userinfo).push_back('@');
    base.append(url->host);
    std::string_view path = url->rawPath;
    while (!path.empty() && path.back() == '/') path.remove_suffix(1);
    base.append(path);
    impl->base = std::move(base);
  }
  impl->token = std::string(token);
  impl->userAgent = std::string(userAgent);
  impl->insecure = insecure;
  impl->timeout = timeout;

  auto trust = TrustStore::Load(caCert);
  if (!trust) return utilz::Fail(trust.error());
  impl->trust = std::move(*trust);

  impl->share = curl_share_init();
  curl_share_setopt(impl->share, CURLSHOPT_LOCKFUNC, &Client::Impl::lock);
  curl_share_setopt(impl->share, CURLSHOPT_UNLOCKFUNC, &Client::Impl::unlock);
  curl_share_setopt(impl->share, CURLSHOPT_USERDATA, impl.get());
  // DNS answers only. TLS sessions stay with the handle that made them: a shared session
  // hands the same peer certificate objects to connections on other threads, and
  // OpenSSL fills and frees parts of a certificate while another thread reads them
  // (ThreadSanitizer reported both). A pooled handle keeps its connection open, so a new
  // handshake is needed only when the pool grows or the console drops a connection.
  curl_share_setopt(impl->share, CURLSHOPT_SHARE, CURL_LOCK_DATA_DNS);

  return std::shared_ptr<Client>(new Client(std::move(impl)));
}

DoResult Client::Do(const utilz::Context& ctx, std::string_view method, std::string_view route,
                    const Request& req) const {
  const Impl& c = *impl_;

  // The URL: base path, the API prefix, the route exactly as given (already in wire
  // form), and the query.
  auto query = req.Query;
  if (req.DryRun) query["dryRun"] = {"true"};
  std::string url = c.base + "/api/v1" + std::string(route);
  if (const std::string qs = EncodeQuery(query); !qs.empty()) url.append("?").append(qs);

  std::string body;
  if (req.Body) body = utilz::WriteJSON(*req.Body);

  if (!validMethod(method))
    return {std::nullopt, Error(Format("net/http: invalid method %q", method))};
  if (auto parsed = utilz::ParseURL(url); !parsed) return {std::nullopt, parsed.error()};

  const std::string redacted = utilz::RedactURL(url);
  auto transportError = [&](utilz::Error cause) -> DoResult {
    return {std::nullopt,
            MakeError(TransportError{std::string(method), redacted, std::move(cause)})};
  };
  if (auto err = ctx.Err()) return transportError(*err);

  curl_slist* headers = nullptr;
  auto addHeader = [&](const std::string& h) { headers = curl_slist_append(headers, h.c_str()); };
  // The empty header keeps libcurl from sending user information of the server URL as
  // Basic credentials on the public route.
  addHeader(req.NoAuth ? std::string("Authorization:") : "Authorization: Bearer " + c.token);
  addHeader("Accept: application/json");
  // No compression is asked for. A console sits on the same network as its administrators'
  // tools, where compressing costs more time than the bytes it saves: measured against
  // the sandbox console, a 2 MB list takes twice as long end to end with gzip, and a small
  // answer costs the console a deflate stream of its own and this client an inflate one,
  // doubling the CPU of a small call. A console that compresses anyway is still read
  // (see onBody).
  addHeader("User-Agent: " + c.userAgent);
  // Without a body, no Content-Type at all (libcurl would otherwise add a form type).
  addHeader(req.Body ? "Content-Type: application/json" : "Content-Type:");
  if (!req.IfMatch.empty()) addHeader("If-Match: " + req.IfMatch);
  if (!req.IdempotencyKey.empty()) addHeader("Idempotency-Key: " + req.IdempotencyKey);
  addHeader("Expect:");  // no 100-continue round trip before a body

  // The time limit: the client's own, or the context's deadline when that comes first.
  auto limit = c.timeout;
  bool limitIsDeadline = false;
  if (auto dl = ctx.Deadline()) {
    const auto left =
        std::chrono::duration_cast<std::chrono::milliseconds>(*dl - utilz::Clock::now());
    if (left < limit) {
      limit = std::max(left, std::chrono::milliseconds(1));
      limitIsDeadline = true;
    }
  }

  std::shared_ptr<Conn> conn = const_cast<Impl&>(c).acquire();
  CURL* h = conn->easy;
  curl_easy_reset(h);
  Transfer t;
  t.conn = conn.get();
  conn->inflater.Begin();
  t.reader = req.Reader;
  char errbuf[CURL_ERROR_SIZE] = {0};
  curl_easy_setopt(h, CURLOPT_URL, url.c_str());
  curl_easy_setopt(h, CURLOPT_NOSIGNAL, 1L);
  curl_easy_setopt(h, CURLOPT_PROTOCOLS_STR, "http,https");
  curl_easy_setopt(h, CURLOPT_PATH_AS_IS, 1L);
  curl_easy_setopt(h, CURLOPT_FOLLOWLOCATION, 0L);
  curl_easy_setopt(h, CURLOPT_PROXY, "");  // whatever the environment says
  curl_easy_setopt(h, CURLOPT_HTTP_VERSION, CURL_HTTP_VERSION_2TLS);
  curl_easy_setopt(h, CURLOPT_SSLVERSION, CURL_SSLVERSION_TLSv1_2);
  curl_easy_setopt(h, CURLOPT_TCP_KEEPALIVE, 1L);
  curl_easy_setopt(h, CURLOPT_SHARE, c.share);
  curl_easy_setopt(h, CURLOPT_TIMEOUT_MS, static_cast<long>(limit.count()));
  curl_easy_setopt(h, CURLOPT_ERRORBUFFER, errbuf);
  curl_easy_setopt(h, CURLOPT_HTTPHEADER, headers);
  curl_easy_setopt(h, CURLOPT_WRITEFUNCTION, &onBody);
  curl_easy_setopt(h, CURLOPT_WRITEDATA, &t);
  curl_easy_setopt(h, CURLOPT_HEADERFUNCTION, &onHeader);
  curl_easy_setopt(h, CURLOPT_HEADERDATA, &t);
  if (c.insecure) {
    curl_easy_setopt(h, CURLOPT_SSL_VERIFYPEER, 0L);
    curl_easy_setopt(h, CURLOPT_SSL_VERIFYHOST, 0L);
  }
  // No CA file or directory of libcurl's own: the client's store replaces them.
  curl_easy_setopt(h, CURLOPT_CAINFO, nullptr);
  curl_easy_setopt(h, CURLOPT_CAPATH, nullptr);
  curl_easy_setopt(h, CURLOPT_SSL_CTX_FUNCTION, &Impl::onSSLContext);
  curl_easy_setopt(h, CURLOPT_SSL_CTX_DATA, impl_.get());
  // CUSTOMREQUEST keeps the pointer: the text lives until the transfer ends.
  const std::string methodText(method);
  const bool sendsBody = req.Body || method == "POST" || method == "PUT" || method == "PATCH";
  if (method == "GET" && !sendsBody) {
    curl_easy_setopt(h, CURLOPT_HTTPGET, 1L);
  } else if (method == "HEAD") {
    curl_easy_setopt(h, CURLOPT_NOBODY, 1L);
  } else {
    curl_easy_setopt(h, CURLOPT_CUSTOMREQUEST, methodText.c_str());
  }
  if (sendsBody) {
    // An empty body still goes out with "Content-Length: 0", as servers expect of these
    // methods.
    curl_easy_setopt(h, CURLOPT_POSTFIELDSIZE_LARGE, static_cast<curl_off_t>(body.size()));
    curl_easy_setopt(h, CURLOPT_POSTFIELDS, body.data());
  }

  // Run the transfer on the handle's own multi so that a cancellation can wake the
  // wait at once instead of at the next progress tick.
  CURLM* m = conn->multi;
  curl_multi_add_handle(m, h);
  const uint64_t wake = ctx.OnDone([conn] { curl_multi_wakeup(conn->multi); });
  CURLcode result = CURLE_OK;
  std::optional<utilz::Error> cancelled;
  for (;;) {
    int running = 0;
    const CURLMcode mc = curl_multi_perform(m, &running);
    if (mc != CURLM_OK) {
      result = CURLE_FAILED_INIT;
      std::snprintf(errbuf, sizeof errbuf, "%s", curl_multi_strerror(mc));
      break;
    }
    if (running == 0) {
      int left = 0;
      while (CURLMsg* msg = curl_multi_info_read(m, &left)) {
        if (msg->msg == CURLMSG_DONE && msg->easy_handle == h) result = msg->data.result;
      }
      break;
    }
    if (auto err = ctx.Err()) {
      cancelled = *err;
      break;
    }
    curl_multi_poll(m, nullptr, 0, 1000, nullptr);
  }
  ctx.Unregister(wake);
  curl_multi_remove_handle(m, h);
  long status = 0;
  curl_easy_getinfo(h, CURLINFO_RESPONSE_CODE, &status);
  curl_easy_setopt(h, CURLOPT_HTTPHEADER, nullptr);
  curl_easy_setopt(h, CURLOPT_ERRORBUFFER, nullptr);
  curl_slist_free_all(headers);
  if (cancelled) {
    // The interrupted connection is in an unknown state: drop the handle with it.
    return transportError(*cancelled);
  }
  // Read before the handle goes back: another call may take it at once.
  const bool cutShort = conn->inflater.Started() && !conn->inflater.Ended();
  const_cast<Impl&>(c).release(std::move(conn));

  if (t.tooLarge) return transportError(Error("the answer is larger than the adapter accepts"));
  if (!t.codingError.empty()) return transportError(Error(t.codingError));
  if (cutShort && result == CURLE_OK) {
    return transportError(Error("the compressed answer ends before its stream does"));
  }
  if (result != CURLE_OK) {
    if (result == CURLE_OPERATION_TIMEDOUT) {
      if (auto err = ctx.Err()) return transportError(*err);
      // libcurl's clock may run out a moment before the context's own (whole
      // milliseconds): it is the caller's deadline all the same.
      if (limitIsDeadline) return transportError(utilz::ErrDeadlineExceeded());
    }
    return transportError(Error(errbuf[0] ? std::string(errbuf) : curl_easy_strerror(result)));
  }

  Response resp;
  resp.Status = static_cast<int>(status);
  resp.Header = std::move(t.header);
  resp.Body = std::move(t.body);
  if (resp.Status >= 400) {
    auto err = MakeError(parseAPIError(resp.Status, resp.Body));
    return {std::move(resp), std::move(err)};
  }
  return {std::move(resp), std::nullopt};
}

}  // namespace client
