#include "trust_anchors.h"

#include <openssl/err.h>
#include <openssl/pem.h>
#include <openssl/ssl.h>

#include <filesystem>
#include <string>
#include <system_error>

#include "curl_handles.h"

namespace kv::net::detail {
namespace {

std::vector<Certificate> parseCertificates(const std::string& pem) {
  std::vector<Certificate> certificates;
  if (pem.empty()) return certificates;
  BIO* bio = BIO_new_mem_buf(pem.data(), static_cast<int>(pem.size()));
  if (bio == nullptr) return certificates;
  while (X509* cert = PEM_read_bio_X509(bio, nullptr, nullptr, nullptr)) certificates.emplace_back(cert);
  BIO_free(bio);
  ERR_clear_error();  // the end of the text reads as an error
  return certificates;
}

// Whether the bundle libcurl was built with exists here.
bool libraryBundleExists() {
  CurlHandle probe(curl_easy_init());
  char* bundle = nullptr;
  if (probe && curl_easy_getinfo(probe.get(), CURLINFO_CAINFO, &bundle) == CURLE_OK && bundle != nullptr) {
    std::error_code ignored;
    return std::filesystem::exists(bundle, ignored);
  }
  return true;
}

}  // namespace

TrustStore::TrustStore(TrustAnchors anchors) : anchors_(std::move(anchors)) {
  initialiseCurlOnce();
  privateCas_ = parseCertificates(anchors_.privateCaPem);
  if (anchors_.systemRoots == SystemRoots::libraryBundleWhenPresent) bundlePresent_ = libraryBundleExists();
}

void TrustStore::configure(CURL* curl) const {
  curl_easy_setopt(curl, CURLOPT_SSL_VERIFYPEER, 1L);
  curl_easy_setopt(curl, CURLOPT_SSL_VERIFYHOST, 2L);
  const bool ownDefaults = anchors_.systemRoots == SystemRoots::openSslDefaults;
  if (ownDefaults || !bundlePresent_) {
    curl_easy_setopt(curl, CURLOPT_CAINFO, nullptr);
    curl_easy_setopt(curl, CURLOPT_CAPATH, nullptr);
  }
  // Windows keeps its roots in the system's certificate store, not in a file: libcurl adds
  // that store's roots to OpenSSL's. Elsewhere the option does nothing.
  curl_easy_setopt(curl, CURLOPT_SSL_OPTIONS, static_cast<long>(CURLSSLOPT_NATIVE_CA));
  if (ownDefaults || !anchors_.privateCaPem.empty()) {
    curl_easy_setopt(curl, CURLOPT_SSL_CTX_FUNCTION, &TrustStore::prepareContext);
    // curl hands the pointer back to prepareContext, which only reads through it.
    curl_easy_setopt(curl, CURLOPT_SSL_CTX_DATA, const_cast<TrustStore*>(this));  // NOLINT(cppcoreguidelines-pro-type-const-cast)
  }
}

CURLcode TrustStore::prepareContext(CURL* /*handle*/, void* sslContext, void* self) {
  const auto* store = static_cast<const TrustStore*>(self);
  auto* context = static_cast<SSL_CTX*>(sslContext);
  if (store->anchors_.systemRoots == SystemRoots::openSslDefaults && SSL_CTX_set_default_verify_paths(context) != 1) {
    return CURLE_SSL_CACERT_BADFILE;
  }
  if (store->anchors_.privateCaPem.empty()) return CURLE_OK;
  if (store->privateCas_.empty()) return CURLE_SSL_CACERT_BADFILE;
  X509_STORE* certificates = SSL_CTX_get_cert_store(context);
  for (const auto& cert : store->privateCas_) {
    // A certificate already in the store (a reused store) is accepted as success.
    if (X509_STORE_add_cert(certificates, cert.get()) != 1) {
      ERR_clear_error();
      return CURLE_SSL_CACERT_BADFILE;
    }
  }
  return CURLE_OK;
}

}  // namespace kv::net::detail
