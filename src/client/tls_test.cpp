// What the client's TLS refuses: a certificate that does not name the host it dialled,
// and a server that cannot speak TLS 1.2 or later. Both are checked against real
// handshakes on loopback; nothing reaches a server the client did not verify.
#include <arpa/inet.h>
#include <gtest/gtest.h>
#include <netinet/in.h>
#include <openssl/err.h>
#include <openssl/evp.h>
#include <openssl/pem.h>
#include <openssl/ssl.h>
#include <openssl/x509.h>
#include <openssl/x509v3.h>
#include <poll.h>
#include <sys/socket.h>
#include <unistd.h>

#include <algorithm>
#include <atomic>
#include <mutex>
#include <thread>
#include <vector>

#include "client/client.h"
#include "testsupport/tls.h"

namespace client {
namespace {

using namespace std::chrono_literals;
using utilz::Context;

// An authority and one server certificate whose subjectAltName is `san`, so a test can
// make a certificate that is valid in every way but the host name.
struct Authority {
  // The key is made when the member is initialised, before the constructor body calls sign with
  // it.
  EVP_PKEY* key = EVP_EC_gen("P-256");
  X509* cert = nullptr;

  // With ca true, sign makes a self-issued certificate: its issuer name is its own subject.
  Authority() { cert = sign(key, "bv-mcp tls test CA", nullptr, true); }
  ~Authority() {
    X509_free(cert);
    EVP_PKEY_free(key);
  }
  Authority(const Authority&) = delete;
  Authority& operator=(const Authority&) = delete;

  // Each call makes a fresh leaf key. Only PEM text leaves the function, so the OpenSSL objects
  // are freed here.
  testsupport::Certs issue(const std::string& san) {
    EVP_PKEY* leafKey = EVP_EC_gen("P-256");
    X509* leaf = sign(leafKey, "bv-mcp tls test server", &san, false);
    testsupport::Certs c{pem(cert), pem(leaf), pemKey(leafKey)};
    X509_free(leaf);
    EVP_PKEY_free(leafKey);
    return c;
  }

 private:
  // The certificate is always signed with the authority's own key, whichever subjectKey it
  // carries. With ca false, cert must already exist, because the issuer name and the
  // key-identifier extension come from it.
  X509* sign(EVP_PKEY* subjectKey, const std::string& cn, const std::string* san, bool ca) {
    // The counter is shared by every Authority, so no two certificates made in one test run share
    // a serial.
    static std::atomic<long> serial{1};
    X509* x = X509_new();
    // The value 2 means X.509 version 3, which the extensions below require.
    X509_set_version(x, 2);
    ASN1_INTEGER_set(X509_get_serialNumber(x), serial++);
    // Valid from an hour ago to a day ahead, so a small clock difference between test steps does
    // not matter.
    X509_gmtime_adj(X509_getm_notBefore(x), -3600);
    X509_gmtime_adj(X509_getm_notAfter(x), 24 * 3600);
    X509_set_pubkey(x, subjectKey);
    X509_NAME* name = X509_get_subject_name(x);
    X509_NAME_add_entry_by_txt(name, "CN", MBSTRING_ASC,
                               reinterpret_cast<const unsigned char*>(cn.c_str()), -1, -1, 0);
    X509_set_issuer_name(x, ca ? name : X509_get_subject_name(cert));
    auto ext = [&](int nid, const std::string& value) {
      X509V3_CTX ctx;
      X509V3_set_ctx_nodb(&ctx);
      // The issuer is the certificate itself for the CA and the authority's certificate for a
      // leaf. The leaf's "keyid" authority key identifier is copied from that issuer's subject key
      // identifier.
      X509V3_set_ctx(&ctx, ca ? x : cert, x, nullptr, nullptr, 0);
      X509_EXTENSION* e = X509V3_EXT_conf_nid(nullptr, &ctx, nid, value.c_str());
      ASSERT_NE(e, nullptr) << value;
      X509_add_ext(x, e, -1);
      X509_EXTENSION_free(e);
    };
    if (ca) {
      ext(NID_basic_constraints, "critical,CA:TRUE");
      ext(NID_key_usage, "critical,keyCertSign,cRLSign");
      ext(NID_subject_key_identifier, "hash");
    } else {
      ext(NID_basic_constraints, "critical,CA:FALSE");
      ext(NID_key_usage, "critical,digitalSignature");
      ext(NID_ext_key_usage, "serverAuth");
      ext(NID_subject_alt_name, *san);
      ext(NID_authority_key_identifier, "keyid");
    }
    X509_sign(x, key, EVP_sha256());
    return x;
  }
  static std::string drain(BIO* b) {
    char* data = nullptr;
    // n is the byte count of the PEM text. The string copies it before the BIO that owns the data
    // is freed.
    const long n = BIO_get_mem_data(b, &data);
    std::string s(data, static_cast<size_t>(n));
    BIO_free(b);
    return s;
  }
  static std::string pem(X509* x) {
    BIO* b = BIO_new(BIO_s_mem());
    PEM_write_bio_X509(b, x);
    return drain(b);
  }
  static std::string pemKey(EVP_PKEY* k) {
    BIO* b = BIO_new(BIO_s_mem());
    PEM_write_bio_PrivateKey(b, k, nullptr, nullptr, 0, nullptr, nullptr);
    return drain(b);
  }
};

TEST(TLS, TheCertificateMustNameTheHost) {
  Authority ca;
  // The CA PEM is the same for every leaf of this authority, so any issued set supplies it.
  const std::string caFile = testsupport::WriteTempFile("ca.pem", ca.issue("DNS:x").caPem);
  struct Case {
    std::string name, san;
    bool insecure, wantOK;
  };
  const Case cases[] = {
      {"the loopback address it dials", "IP:127.0.0.1", false, true},
      {"another host name", "DNS:console.example", false, false},
      {"another address", "IP:127.0.0.2", false, false},
      {"localhost only: the client dials the address", "DNS:localhost", false, false},
      {"another host name with verification off", "DNS:console.example", true, true},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    const testsupport::Certs certs = ca.issue(c.san);
    testsupport::TestServer server(&certs);
    std::atomic<int> requests{0};
    server.Http().Get(".*", [&](const httplib::Request&, httplib::Response& w) {
      ++requests;
      w.set_content("{}", "application/json");
    });
    server.Start();
    // With verification off, no CA file is given.
    auto cl = New(server.URL(), "bvat_secret", "ua", c.insecure ? "" : caFile, c.insecure, 5s);
    ASSERT_TRUE(cl.has_value()) << cl.error().Text();
    auto r = (*cl)->Do(Context::Background(), "GET", "/x", {});
    if (c.wantOK) {
      EXPECT_FALSE(r.error) << r.error->Text();
      EXPECT_EQ(requests, 1);
      continue;
    }
    ASSERT_TRUE(r.error);
    EXPECT_NE(AsTransportError(*r.error), nullptr) << r.error->Text();
    // A refused certificate must stop the connection before any request reaches the handler.
    EXPECT_EQ(requests, 0) << "the request went to a server the client did not verify";
  }
}

// A TLS server on loopback that answers every handshake with whatever protocol range it
// is given, and records the versions each client hello offered.
class RawTLSServer {
 public:
  // Answers TLS on a loopback port the kernel picks, restricted to the protocol range [minVersion,
  // maxVersion].
  RawTLSServer(const testsupport::Certs& certs, int minVersion, int maxVersion) {
    ctx_ = SSL_CTX_new(TLS_server_method());
    // Level 0 lets this side speak the old protocols at all under OpenSSL 3.
    SSL_CTX_set_security_level(ctx_, 0);
    // The @SECLEVEL=0 suffix lowers the level again, since setting a cipher string can also set
    // the security level.
    SSL_CTX_set_cipher_list(ctx_, "DEFAULT:@SECLEVEL=0");
    SSL_CTX_set_min_proto_version(ctx_, minVersion);
    SSL_CTX_set_max_proto_version(ctx_, maxVersion);
    BIO* cb = BIO_new_mem_buf(certs.certPem.data(), static_cast<int>(certs.certPem.size()));
    X509* cert = PEM_read_bio_X509(cb, nullptr, nullptr, nullptr);
    BIO_free(cb);
    BIO* kb = BIO_new_mem_buf(certs.keyPem.data(), static_cast<int>(certs.keyPem.size()));
    EVP_PKEY* key = PEM_read_bio_PrivateKey(kb, nullptr, nullptr, nullptr);
    BIO_free(kb);
    SSL_CTX_use_certificate(ctx_, cert);
    SSL_CTX_use_PrivateKey(ctx_, key);
    X509_free(cert);
    EVP_PKEY_free(key);
    // The hello callback runs before version negotiation, so offers are recorded even for
    // handshakes that fail.
    SSL_CTX_set_client_hello_cb(ctx_, &RawTLSServer::onHello, this);

    fd_ = ::socket(AF_INET, SOCK_STREAM, 0);
    sockaddr_in addr{};
    addr.sin_family = AF_INET;
    // sin_port stays 0, so bind takes a free port, and getsockname reads it back into port_.
    addr.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
    ::bind(fd_, reinterpret_cast<sockaddr*>(&addr), sizeof addr);
    socklen_t len = sizeof addr;
    ::getsockname(fd_, reinterpret_cast<sockaddr*>(&addr), &len);
    ::listen(fd_, 8);
    port_ = ntohs(addr.sin_port);
    // The serving thread starts only after ctx_, fd_ and port_ are set, because serve reads all
    // three.
    thread_ = std::thread([this] { serve(); });
  }
  ~RawTLSServer() {
    // serve sees stop_ within one 50 ms poll timeout, which bounds how long join waits.
    stop_ = true;
    thread_.join();
    ::close(fd_);
    SSL_CTX_free(ctx_);
  }
  RawTLSServer(const RawTLSServer&) = delete;
  RawTLSServer& operator=(const RawTLSServer&) = delete;

  std::string URL() const { return "https://127.0.0.1:" + std::to_string(port_); }
  int Port() const { return port_; }
  // The versions offered in each client hello (the supported_versions extension, or the
  // legacy version field when a client sends no such extension).
  std::vector<std::vector<int>> Offers() {
    std::lock_guard lock(mu_);
    return offers_;
  }
  int Handshakes() const { return handshakes_; }

 private:
  static int onHello(SSL* ssl, int*, void* arg) {
    auto* self = static_cast<RawTLSServer*>(arg);
    std::vector<int> offered;
    const unsigned char* ext = nullptr;
    size_t len = 0;
    if (SSL_client_hello_get0_ext(ssl, TLSEXT_TYPE_supported_versions, &ext, &len) && len >= 1) {
      // The extension data is one length byte followed by two-byte versions. For the bytes 04 03
      // 04 03 03, n is 4 and the offers are 0x0304 and 0x0303. The min keeps a length byte larger
      // than the data from reading past len.
      const size_t n = std::min<size_t>(ext[0], len - 1);  // the list after its length byte
      // i + 1 <= n keeps both bytes of a pair inside the list. For n = 4 the loop reads pairs at i
      // = 1 and i = 3.
      for (size_t i = 1; i + 1 <= n; i += 2) offered.push_back(ext[i] << 8 | ext[i + 1]);
    } else {
      offered.push_back(static_cast<int>(SSL_client_hello_get0_legacy_version(ssl)));
    }
    std::lock_guard lock(self->mu_);
    self->offers_.push_back(std::move(offered));
    // The callback only records and always lets the handshake continue, so any refusal comes from
    // the protocol range.
    return SSL_CLIENT_HELLO_SUCCESS;
  }

  void serve() {
    while (!stop_) {
      pollfd p{fd_, POLLIN, 0};
      if (::poll(&p, 1, 50) <= 0) continue;
      const int c = ::accept(fd_, nullptr, nullptr);
      if (c < 0) continue;
      // The 5 s receive timeout keeps a client that connects and never speaks from stalling the
      // accept loop.
      timeval tv{5, 0};
      ::setsockopt(c, SOL_SOCKET, SO_RCVTIMEO, &tv, sizeof tv);
      SSL* ssl = SSL_new(ctx_);
      SSL_set_fd(ssl, c);
      // Only completed handshakes are counted. Failed ones are still freed and closed below.
      if (SSL_accept(ssl) == 1) {
        ++handshakes_;
        char buf[4096];
        // The server reads one chunk of request and answers it with a fixed 200 response whose
        // two-byte body is "{}".
        SSL_read(ssl, buf, sizeof buf);
        static const char kAnswer[] = "HTTP/1.1 200 OK\r\nContent-Length: 2\r\n\r\n{}";
        SSL_write(ssl, kAnswer, sizeof kAnswer - 1);
        SSL_shutdown(ssl);
      }
      // Clearing the error queue keeps one connection's failures out of later OpenSSL calls on
      // this thread.
      ERR_clear_error();
      SSL_free(ssl);
      ::close(c);
    }
  }

  SSL_CTX* ctx_ = nullptr;
  int fd_ = -1;
  int port_ = 0;
  std::atomic<bool> stop_{false};
  std::atomic<int> handshakes_{0};
  std::mutex mu_;
  std::vector<std::vector<int>> offers_;
  std::thread thread_;
};

// Whether a client that allows `version` completes a handshake with `server`: the proof
// that the server really speaks the protocol the client refuses.
bool handshakeAt(const RawTLSServer& server, int version) {
  SSL_CTX* ctx = SSL_CTX_new(TLS_client_method());
  SSL_CTX_set_security_level(ctx, 0);
  SSL_CTX_set_cipher_list(ctx, "DEFAULT:@SECLEVEL=0");
  SSL_CTX_set_min_proto_version(ctx, version);
  SSL_CTX_set_max_proto_version(ctx, version);
  const int fd = ::socket(AF_INET, SOCK_STREAM, 0);
  sockaddr_in addr{};
  addr.sin_family = AF_INET;
  addr.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
  addr.sin_port = htons(static_cast<uint16_t>(server.Port()));
  bool ok = false;
  if (::connect(fd, reinterpret_cast<sockaddr*>(&addr), sizeof addr) == 0) {
    SSL* ssl = SSL_new(ctx);
    SSL_set_fd(ssl, fd);
    // The version check rejects a handshake that succeeded at some other version, since only the
    // requested one proves anything.
    ok = SSL_connect(ssl) == 1 && SSL_version(ssl) == version;
    if (ok) {
      static const char kRequest[] = "GET / HTTP/1.1\r\nHost: x\r\n\r\n";
      SSL_write(ssl, kRequest, sizeof kRequest - 1);
      char buf[256];
      SSL_read(ssl, buf, sizeof buf);
    }
    SSL_free(ssl);
  }
  ERR_clear_error();
  ::close(fd);
  SSL_CTX_free(ctx);
  return ok;
}

TEST(TLS, ProtocolsBelowTLS12AreRefused) {
  const testsupport::Certs certs = testsupport::MakeCerts();
  const std::string caFile = testsupport::WriteTempFile("ca.pem", certs.caPem);
  struct Case {
    std::string name;
    int serverVersion;
  };
  const Case cases[] = {
      {"TLS 1.1", TLS1_1_VERSION},
      {"TLS 1.0", TLS1_VERSION},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    RawTLSServer server(certs, c.serverVersion, c.serverVersion);
    // A local OpenSSL that cannot speak the old protocol even at level 0 leaves nothing to prove,
    // so the test is skipped.
    if (!handshakeAt(server, c.serverVersion)) {
      GTEST_SKIP() << "this OpenSSL cannot speak " << c.name << " even at security level 0";
    }
    // The proof handshake is the only one counted so far.
    ASSERT_EQ(server.Handshakes(), 1);
    // The refusal must hold both with verification on and with it off.
    for (const bool insecure : {false, true}) {
      auto cl = New(server.URL(), "bvat_secret", "ua", insecure ? "" : caFile, insecure, 5s);
      ASSERT_TRUE(cl.has_value()) << cl.error().Text();
      auto r = (*cl)->Do(Context::Background(), "GET", "/x", {});
      ASSERT_TRUE(r.error) << "insecure=" << insecure;
      EXPECT_NE(AsTransportError(*r.error), nullptr) << r.error->Text();
    }
    // The count is still 1, so neither client finished a handshake at the old version.
    EXPECT_EQ(server.Handshakes(), 1) << "the client completed a handshake below TLS 1.2";
  }
}

TEST(TLS, TheClientHelloOffersTLS12AndLaterOnly) {
  const testsupport::Certs certs = testsupport::MakeCerts();
  const std::string caFile = testsupport::WriteTempFile("ca.pem", certs.caPem);
  // The server allows both versions the client should offer, so the handshake succeeds and a hello
  // is recorded.
  RawTLSServer server(certs, TLS1_2_VERSION, TLS1_3_VERSION);
  auto cl = New(server.URL(), "bvat_secret", "ua", caFile, false, 5s);
  ASSERT_TRUE(cl.has_value()) << cl.error().Text();
  auto r = (*cl)->Do(Context::Background(), "GET", "/x", {});
  EXPECT_FALSE(r.error) << r.error->Text();
  const auto offers = server.Offers();
  ASSERT_FALSE(offers.empty());
  for (const auto& offered : offers) {
    ASSERT_FALSE(offered.empty());
    for (const int v : offered) {
      // GREASE values (0x?A?A) are placeholders, not versions.
      if ((v & 0x0f0f) == 0x0a0a) continue;
      // TLS1_2_VERSION is 0x0303, so any value below it is an older protocol.
      EXPECT_GE(v, TLS1_2_VERSION) << std::hex << "offered 0x" << v;
    }
  }
}

}  // namespace
}  // namespace client
