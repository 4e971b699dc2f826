// The trusted roots of the client's TLS connections (see trust.h).
#include "client/trust.h"

#include <curl/curl.h>
#include <openssl/err.h>
#include <openssl/pem.h>
#include <openssl/ssl.h>
#include <openssl/x509.h>
#include <openssl/x509v3.h>

#include <algorithm>
#include <cctype>
#include <cstring>
#include <filesystem>

#include "utilz/file.h"

namespace client {

using utilz::Error;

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

// Adds the certificates of the PEM file `path` to `store`.
utilz::Result<void> addFileRoots(X509_STORE* store, const std::string& path) {
  auto pem = utilz::ReadFile(path);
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
        X509_STORE_add_cert(store, x);  // a duplicate is ignored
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
  if (added == 0) return utilz::Fail("the CA certificate file holds no PEM certificate");
  return {};
}

}  // namespace

void TrustStore::FreeX509::operator()(X509* x) const {
  X509_free(x);
}

utilz::Result<TrustStore> TrustStore::Load(const std::string& caCert) {
  std::unique_ptr<X509_STORE, decltype(&X509_STORE_free)> gathered(X509_STORE_new(),
                                                                   &X509_STORE_free);
  TrustStore ts;
  addSystemRoots(gathered.get(), ts.dir_);
  if (!caCert.empty()) {
    if (auto added = addFileRoots(gathered.get(), caCert); !added) {
      return utilz::Fail(added.error());
    }
  }
  // The parsed certificates, for the stores of the TLS contexts to come; the store that
  // gathered them is read here only, on this thread. The contexts share each certificate,
  // and OpenSSL fills a certificate's cache of decoded extensions (key identifiers,
  // purposes) when it is first verified against: filled here, before any connection,
  // connections verifying at the same time only read it (ThreadSanitizer reported one
  // writing a key identifier while another compared it).
  if (STACK_OF(X509)* all = X509_STORE_get1_all_certs(gathered.get())) {
    for (int i = 0; i < sk_X509_num(all); ++i) {
      X509* x = sk_X509_value(all, i);
      X509_check_purpose(x, -1, 0);
      if (X509_up_ref(x) == 1) ts.certs_.emplace_back(x);
    }
    sk_X509_pop_free(all, X509_free);
  }
  return ts;
}

bool TrustStore::Install(SSL_CTX* ctx) const {
  X509_STORE* own = X509_STORE_new();
  if (!own) return false;
  // libcurl sets the same on the store it makes: a trusted intermediate may end a chain.
  X509_STORE_set_flags(own, X509_V_FLAG_PARTIAL_CHAIN);
  for (const auto& x : certs_) X509_STORE_add_cert(own, x.get());  // shares x, counted
  if (!dir_.empty()) X509_STORE_load_path(own, dir_.c_str());
  ERR_clear_error();
  SSL_CTX_set_cert_store(ctx, own);  // the context owns it now
  return true;
}

}  // namespace client
