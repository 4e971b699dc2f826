#include "client/client.h"

#include <curl/curl.h>
#include <openssl/err.h>
#include <openssl/pem.h>
#include <openssl/ssl.h>
#include <openssl/x509.h>
#include <openssl/x509v3.h>
#include <zlib.h>

#include <algorithm>
#include <charconv>
#include <cstring>
#include <filesystem>
#include <mutex>

#include "utilz/file.h"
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
// decompressor is the handle's too: made once and reset for every answer, where libcurl
// would make one, with a fresh 32 KiB window, for each answer (most of the CPU a small
// compressed answer costs).
struct Conn {
  CURLM* multi = nullptr;
  CURL* easy = nullptr;
  z_stream zs{};
  bool zReady = false;
  Conn() : multi(curl_multi_init()), easy(curl_easy_init()) {}
  ~Conn() {
    if (zReady) inflateEnd(&zs);
    if (easy) curl_easy_cleanup(easy);
    if (multi) curl_multi_cleanup(multi);
  }
  Conn(const Conn&) = delete;
  Conn& operator=(const Conn&) = delete;
};

// How the body of the answer being read is encoded.
enum class Coding { kIdentity, kCompressed, kUnknown };

// What one transfer collects.
struct Transfer {
  Conn* conn = nullptr;
  std::string body;
  client::Header header;
  bool tooLarge = false;
  Coding coding = Coding::kIdentity;
  bool inflating = false;  // compressed bytes of this answer have arrived
  bool inflated = false;   // and their stream has ended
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

// Decompresses one piece of a gzip or zlib body into the transfer's body.
bool inflateInto(Transfer* t, const char* data, size_t len) {
  z_stream& z = t->conn->zs;
  if (!t->inflating) {
    t->inflating = true;
    // 32 + 15: a gzip or a zlib header, told apart by the stream itself.
    const int rc = t->conn->zReady ? inflateReset(&z) : inflateInit2(&z, 32 + MAX_WBITS);
    if (rc != Z_OK) {
      t->codingError = "the compressed answer could not be read: out of memory";
      return false;
    }
    t->conn->zReady = true;
  }
  if (t->inflated) return true;  // bytes after the end of the stream carry nothing
  z.next_in = reinterpret_cast<Bytef*>(const_cast<char*>(data));
  z.avail_in = static_cast<uInt>(len);
  char out[16 * 1024];
  for (;;) {
    z.next_out = reinterpret_cast<Bytef*>(out);
    z.avail_out = sizeof out;
    const int rc = inflate(&z, Z_NO_FLUSH);
    const size_t produced = sizeof out - z.avail_out;
    if (produced && !keep(t, out, produced)) return false;
    if (rc == Z_STREAM_END) {
      t->inflated = true;
      return true;
    }
    if (rc == Z_BUF_ERROR || (rc == Z_OK && z.avail_in == 0 && z.avail_out != 0)) {
      return true;  // all input taken: the rest comes with the next piece
    }
    if (rc != Z_OK) {
      t->codingError =
          Format("the compressed answer could not be read: %s", z.msg ? z.msg : "corrupt data");
      return false;
    }
  }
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
      ok = inflateInto(t, data, len);
      break;
    case Coding::kUnknown:
      break;
  }
  return ok ? len : 0;  // 0 aborts the transfer
}

// The coding named by a Content-Encoding value; the request asks for gzip only, and
// "deflate" (a zlib stream) is read too, as every HTTP client does.
Coding codingOf(std::string_view v) {
  if (v.empty() || utilz::EqualFoldASCII(v, "identity")) return Coding::kIdentity;
  if (utilz::EqualFoldASCII(v, "gzip") || utilz::EqualFoldASCII(v, "x-gzip") ||
      utilz::EqualFoldASCII(v, "deflate")) {
    return Coding::kCompressed;
  }
  return Coding::kUnknown;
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
      t->coding = codingOf(value);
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
  // The trusted roots: the PEM file's (and the system bundle's where there is no hashed
  // CA directory) parsed once, and the system's CA directory. Every new TLS context gets
  // a store of its own holding the parsed ones and looking up the directory. libcurl
  // would otherwise read and parse the whole system bundle for each new connection (it
  // caches its store only when no CA directory is configured, and distributions configure
  // one), which costs more than the handshake itself. One store shared by all contexts is
  // not safe: OpenSSL sorts and extends a store's object list while verifying, and
  // ThreadSanitizer reports races between connections verifying at the same time.
  X509_STORE* roots = nullptr;
  std::vector<X509*> rootCerts;  // roots' certificates, one reference each
  std::string rootDir;           // the system's CA directory, read lazily by subject

  CURLSH* share = nullptr;
  std::mutex shareMu[CURL_LOCK_DATA_LAST];

  std::mutex poolMu;
  std::vector<std::shared_ptr<Conn>> idle;

  ~Impl() {
    idle.clear();
    if (share) curl_share_cleanup(share);
    for (X509* x : rootCerts) X509_free(x);
    X509_STORE_free(roots);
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
    X509_STORE* own = X509_STORE_new();
    if (!own) return CURLE_OUT_OF_MEMORY;
    // libcurl sets the same on the store it makes: a trusted intermediate may end a chain.
    X509_STORE_set_flags(own, X509_V_FLAG_PARTIAL_CHAIN);
    for (X509* x : impl->rootCerts) X509_STORE_add_cert(own, x);  // shares x, counted
    if (!impl->rootDir.empty()) X509_STORE_load_path(own, impl->rootDir.c_str());
    ERR_clear_error();
    SSL_CTX_set_cert_store(static_cast<SSL_CTX*>(sslctx), own);  // the context owns it now
    return CURLE_OK;
  }
};

namespace {

// Whether `dir` is a CA directory OpenSSL can look up by subject: one with at least one
// hash-named entry ("5ad8a5d6.0").
bool hashedDir(const std::string& dir) {
  std::error_code ec;
  for (std::filesystem::directory_iterator it(dir, ec), end; !ec && it != end; it.increment(ec)) {
    const std::string name = it->path().filename().string();
    const size_t dot = name.find('.');
    if (dot == 8 && dot + 1 < name.size() &&
        std::all_of(name.begin(), name.begin() + 8,
                    [](char c) { return std::isxdigit(static_cast<unsigned char>(c)); }) &&
        std::all_of(name.begin() + 9, name.end(), [](char c) { return c >= '0' && c <= '9'; })) {
      return true;
    }
  }
  return false;
}

// The system's trusted roots as libcurl was built to find them. A hashed CA directory is
// preferred: OpenSSL reads from it only the certificate a chain asks for, when it asks,
// into the store of that connection alone. Parsing the whole bundle instead costs some
// 40 ms of start-up (OpenSSL 3 decodes every key of 140 certificates through its provider
// machinery). Without such a directory, the bundle is read whole, once.
void addSystemRoots(X509_STORE* store, std::string& lazyDir) {
  CURL* probe = curl_easy_init();
  if (!probe) return;
  char* dir = nullptr;
  char* bundle = nullptr;
  curl_easy_getinfo(probe, CURLINFO_CAPATH, &dir);
  curl_easy_getinfo(probe, CURLINFO_CAINFO, &bundle);
  std::error_code ec;
  if (dir && std::filesystem::is_directory(dir, ec) && hashedDir(dir)) {
    lazyDir = dir;
  } else if (bundle && std::filesystem::is_regular_file(bundle, ec)) {
    X509_STORE_load_file(store, bundle);
  }
  curl_easy_cleanup(probe);
  ERR_clear_error();
}

}  // namespace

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

  impl->roots = X509_STORE_new();
  addSystemRoots(impl->roots, impl->rootDir);
  if (!caCert.empty()) {
    auto pem = utilz::ReadFile(caCert);
    if (!pem) return utilz::Fail(Error::Wrap("reading the CA certificate", pem.error()));
    size_t added = 0;
    BIO* bio = BIO_new_mem_buf(pem->data(), static_cast<int>(pem->size()));
    for (;;) {
      char* name = nullptr;
      char* header = nullptr;
      unsigned char* der = nullptr;
      long len = 0;
      if (PEM_read_bio(bio, &name, &header, &der, &len) != 1) break;
      // Only plain certificate blocks count; keys and other blocks are skipped.
      if (std::strcmp(name, "CERTIFICATE") == 0 && header[0] == '\0') {
        const unsigned char* p = der;
        if (X509* x = d2i_X509(nullptr, &p, len)) {
          X509_STORE_add_cert(impl->roots, x);  // a duplicate is ignored
          X509_free(x);
          ++added;
        }
      }
      OPENSSL_free(name);
      OPENSSL_free(header);
      OPENSSL_free(der);
    }
    BIO_free(bio);
    ERR_clear_error();
    if (added == 0) {
      return utilz::Fail("the CA certificate file holds no PEM certificate");
    }
  }
  // The parsed certificates, for the stores of the TLS contexts to come; the store that
  // gathered them is read here only, on this thread. The contexts share each certificate,
  // and OpenSSL fills a certificate's cache of decoded extensions (key identifiers,
  // purposes) when it is first verified against: filled here, before any connection,
  // connections verifying at the same time only read it (ThreadSanitizer reported one
  // writing a key identifier while another compared it).
  if (STACK_OF(X509)* all = X509_STORE_get1_all_certs(impl->roots)) {
    for (int i = 0; i < sk_X509_num(all); ++i) {
      X509* x = sk_X509_value(all, i);
      X509_check_purpose(x, -1, 0);
      if (X509_up_ref(x) == 1) impl->rootCerts.push_back(x);
    }
    sk_X509_pop_free(all, X509_free);
  }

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
  const_cast<Impl&>(c).release(std::move(conn));

  if (t.tooLarge) return transportError(Error("the answer is larger than the adapter accepts"));
  if (!t.codingError.empty()) return transportError(Error(t.codingError));
  if (t.inflating && !t.inflated && result == CURLE_OK) {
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
