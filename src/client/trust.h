// The roots the client's TLS connections trust: the system's (from its hashed CA
// directory, or its bundle) and those of the --ca-cert PEM file. Apart from the transfer
// because it is OpenSSL work done once at start-up, with its own costs and races.
//
// libcurl would otherwise read and parse the whole system bundle for each new connection
// (it caches its store only when no CA directory is configured, and distributions
// configure one), which costs more than the handshake itself. So the certificates are
// parsed once, and every new TLS context gets a store of its own holding them and
// looking up the directory. One store shared by all contexts is not safe: OpenSSL sorts
// and extends a store's object list while verifying, and ThreadSanitizer reports races
// between connections verifying at the same time.
//
// Internal to the client module. Load runs once, in New; afterwards a TrustStore is
// only read, and Install may run on any transfer's thread at the same time.
#pragma once

#include <openssl/types.h>

#include <memory>
#include <string>
#include <vector>

#include "utilz/error.h"

namespace client {

class TrustStore {
 public:
  // The system's roots, and the certificates of the PEM file `caCert` (empty: none).
  static utilz::Result<TrustStore> Load(const std::string& caCert);

  // Gives a new TLS context a store of its own; false when there is no memory for it.
  bool Install(SSL_CTX* ctx) const;

 private:
  struct FreeX509 {
    void operator()(X509* x) const;
  };
  std::vector<std::unique_ptr<X509, FreeX509>> certs_;  // parsed once, shared by the stores
  std::string dir_;  // the system's CA directory, read lazily by subject
};

}  // namespace client
