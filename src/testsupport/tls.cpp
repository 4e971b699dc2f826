/*
 * Creates test certificates in memory with OpenSSL and serves HTTP or HTTPS on a loopback port.
 * MakeCerts builds a self-signed authority and a server certificate it signs through newCert and
 * addExt, exports all three as PEM through pemOf, and frees the OpenSSL objects. TestServer reads
 * the server PEMs back into a cpp-httplib SSLServer, binds it in Start, and serves on its own
 * thread until the destructor stops and joins it.
 */
#include "testsupport/tls.h"

#include <openssl/bio.h>
#include <openssl/ec.h>
#include <openssl/evp.h>
#include <openssl/pem.h>
#include <openssl/x509.h>
#include <openssl/x509v3.h>
#include <unistd.h>

#include <atomic>
#include <chrono>
#include <filesystem>
#include <fstream>
#include <stdexcept>

namespace testsupport {
namespace {

EVP_PKEY* newKey() {
  return EVP_EC_gen("P-256");
}

void addExt(X509* cert, X509* issuer, int nid, const char* value) {
  X509V3_CTX ctx;
  X509V3_set_ctx_nodb(&ctx);
  // The issuer goes into the context so the key identifier extensions are computed from the right
  // certificates.
  X509V3_set_ctx(&ctx, issuer, cert, nullptr, nullptr, 0);
  X509_EXTENSION* ext = X509V3_EXT_conf_nid(nullptr, &ctx, nid, value);
  if (!ext) throw std::runtime_error("bad certificate extension");
  // The certificate keeps its own copy of the extension, so this one is freed here.
  X509_add_ext(cert, ext, -1);
  X509_EXTENSION_free(ext);
}

X509* newCert(EVP_PKEY* key, const std::string& cn, X509* issuer, EVP_PKEY* issuerKey, bool isCA,
              long serial) {
  X509* x = X509_new();
  // A version field of 2 means an X.509 v3 certificate, which the extensions need.
  X509_set_version(x, 2);
  ASN1_INTEGER_set(X509_get_serialNumber(x), serial);
  // The certificate is valid from an hour ago for a week, so a clock running slightly behind still
  // accepts it.
  X509_gmtime_adj(X509_getm_notBefore(x), -3600);
  X509_gmtime_adj(X509_getm_notAfter(x), 7L * 24 * 3600);
  X509_set_pubkey(x, key);
  X509_NAME* name = X509_get_subject_name(x);
  X509_NAME_add_entry_by_txt(name, "CN", MBSTRING_ASC,
                             reinterpret_cast<const unsigned char*>(cn.c_str()), -1, -1, 0);
  X509_set_issuer_name(x, issuer ? X509_get_subject_name(issuer) : name);
  // For the authority, the certificate itself is the issuer in the extension context.
  X509* self = issuer ? issuer : x;
  if (isCA) {
    addExt(x, self, NID_basic_constraints, "critical,CA:TRUE");
    addExt(x, self, NID_key_usage, "critical,keyCertSign,cRLSign");
    addExt(x, self, NID_subject_key_identifier, "hash");
  } else {
    addExt(x, self, NID_basic_constraints, "critical,CA:FALSE");
    addExt(x, self, NID_key_usage, "critical,digitalSignature");
    addExt(x, self, NID_ext_key_usage, "serverAuth");
    addExt(x, self, NID_subject_alt_name, "IP:127.0.0.1,IP:::1,DNS:localhost");
    addExt(x, self, NID_authority_key_identifier, "keyid");
  }
  // The authority signs with its own key; the server certificate is signed with the authority's
  // key.
  X509_sign(x, issuerKey ? issuerKey : key, EVP_sha256());
  return x;
}

std::string pemOf(X509* x) {
  BIO* b = BIO_new(BIO_s_mem());
  PEM_write_bio_X509(b, x);
  char* data;
  // The memory BIO's data is not NUL-terminated, so the length taken here bounds the copy.
  const long n = BIO_get_mem_data(b, &data);
  std::string s(data, static_cast<size_t>(n));
  BIO_free(b);
  return s;
}

std::string pemOf(EVP_PKEY* k) {
  BIO* b = BIO_new(BIO_s_mem());
  // The key is written unencrypted, with no cipher and no passphrase.
  PEM_write_bio_PrivateKey(b, k, nullptr, nullptr, 0, nullptr, nullptr);
  char* data;
  const long n = BIO_get_mem_data(b, &data);
  std::string s(data, static_cast<size_t>(n));
  BIO_free(b);
  return s;
}

}  // namespace

Certs MakeCerts(const std::string& caName) {
  // Serials count across calls: the first MakeCerts uses 1 and 2, the next 3 and 4.
  static std::atomic<long> serial{1};
  EVP_PKEY* caKey = newKey();
  X509* ca = newCert(caKey, caName, nullptr, nullptr, true, serial++);
  EVP_PKEY* key = newKey();
  X509* cert = newCert(key, "127.0.0.1", ca, caKey, false, serial++);
  Certs c{pemOf(ca), pemOf(cert), pemOf(key)};
  X509_free(cert);
  X509_free(ca);
  EVP_PKEY_free(key);
  EVP_PKEY_free(caKey);
  return c;
}

std::string WriteTempFile(const std::string& name, const std::string& content) {
  char dir[] = "/tmp/bvtest.XXXXXX";
  // mkdtemp fills in the Xs in place, so each call gets its own directory.
  if (!::mkdtemp(dir)) throw std::runtime_error("mkdtemp failed");
  const std::string path = std::string(dir) + "/" + name;
  std::ofstream(path, std::ios::binary) << content;
  return path;
}

TestServer::TestServer(const Certs* certs) : tls_(certs != nullptr) {
  if (!certs) {
    server_ = std::make_unique<httplib::Server>();
    return;
  }
  BIO* cb = BIO_new_mem_buf(certs->certPem.data(), static_cast<int>(certs->certPem.size()));
  X509* cert = PEM_read_bio_X509(cb, nullptr, nullptr, nullptr);
  BIO_free(cb);
  BIO* kb = BIO_new_mem_buf(certs->keyPem.data(), static_cast<int>(certs->keyPem.size()));
  EVP_PKEY* key = PEM_read_bio_PrivateKey(kb, nullptr, nullptr, nullptr);
  BIO_free(kb);
  server_ = std::make_unique<httplib::SSLServer>(cert, key);
  X509_free(cert);
  EVP_PKEY_free(key);
}

void TestServer::Start() {
  // Without it the server's separate header and body writes meet the client's delayed
  // acknowledgement, and every answer waits some 40 ms.
  server_->set_tcp_nodelay(true);
  port_ = server_->bind_to_any_port("127.0.0.1");
  if (port_ <= 0) throw std::runtime_error("cannot bind a loopback port");
  // The server runs on its own thread; Start then sleeps in 1 ms steps until is_running, so a
  // request made right after Start finds the server accepting.
  thread_ = std::thread([this] { server_->listen_after_bind(); });
  while (!server_->is_running()) std::this_thread::sleep_for(std::chrono::milliseconds(1));
}

TestServer::~TestServer() {
  // stop makes listen_after_bind return, so the join ends; a server that was never started has no
  // joinable thread.
  server_->stop();
  if (thread_.joinable()) thread_.join();
}

std::string TestServer::URL() const {
  return std::string(tls_ ? "https" : "http") + "://127.0.0.1:" + std::to_string(port_);
}

}  // namespace testsupport
