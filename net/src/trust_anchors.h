// The certificates a TLS exchange accepts, read once and handed to every TLS context.
#pragma once

#include <curl/curl.h>
#include <openssl/x509.h>

#include <memory>
#include <vector>

#include "net/request.h"

namespace kv::net::detail {

struct X509Free {
  void operator()(X509* cert) const noexcept { X509_free(cert); }
};
using Certificate = std::unique_ptr<X509, X509Free>;

class TrustStore {
 public:
  explicit TrustStore(TrustAnchors anchors);

  bool privateCaReadable() const { return anchors_.privateCaPem.empty() || !privateCas_.empty(); }

  // The trust options of one transfer. The store must outlive it.
  void configure(CURL* curl) const;

 private:
  static CURLcode prepareContext(CURL* handle, void* sslContext, void* self);

  TrustAnchors anchors_;
  std::vector<Certificate> privateCas_;
  bool bundlePresent_ = true;
};

}  // namespace kv::net::detail
