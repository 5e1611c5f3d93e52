#include "http_get.h"

#include <curl/curl.h>
#include <openssl/pem.h>
#include <openssl/ssl.h>
#include <openssl/x509.h>

#include <memory>
#include <mutex>

namespace kv::core::detail {
namespace {

struct Transfer {
  CURL* curl = nullptr;
  const GetOptions* options = nullptr;
  GetOutcome* outcome = nullptr;
  bool checked = false;
  bool refused = false;
};

size_t onData(char* data, size_t size, size_t count, void* user) {
  auto* transfer = static_cast<Transfer*>(user);
  size_t bytes = size * count;
  if (!transfer->checked) {
    transfer->checked = true;
    curl_easy_getinfo(transfer->curl, CURLINFO_RESPONSE_CODE, &transfer->outcome->status);
    transfer->outcome->bodyStarted = transfer->outcome->status == 200;
  }
  if (transfer->outcome->status != 200 && !transfer->options->bodyOfAnyStatus) {
    transfer->refused = true;
    return 0;  // a failed answer's body is of no use
  }
  if (!transfer->options->onBody) return bytes;
  curl_off_t announced = -1;
  curl_easy_getinfo(transfer->curl, CURLINFO_CONTENT_LENGTH_DOWNLOAD_T, &announced);
  return transfer->options->onBody(std::string_view(data, bytes), static_cast<long long>(announced)) ? bytes : 0;
}

// Adds the private CA to the roots curl already loaded.
CURLcode addPrivateCa(CURL*, void* sslContext, void* user) {
  const auto* pem = static_cast<const std::string*>(user);
  std::unique_ptr<BIO, decltype(&BIO_free)> bio(BIO_new_mem_buf(pem->data(), static_cast<int>(pem->size())),
                                                 BIO_free);
  if (!bio) return CURLE_SSL_CACERT_BADFILE;
  X509_STORE* store = SSL_CTX_get_cert_store(static_cast<SSL_CTX*>(sslContext));
  int added = 0;
  while (X509* cert = PEM_read_bio_X509(bio.get(), nullptr, nullptr, nullptr)) {
    if (X509_STORE_add_cert(store, cert) == 1) ++added;
    X509_free(cert);
  }
  return added > 0 ? CURLE_OK : CURLE_SSL_CACERT_BADFILE;
}

}  // namespace

GetOutcome httpGet(const std::string& url, const GetOptions& options) {
  static std::once_flag globalInit;
  std::call_once(globalInit, [] { curl_global_init(CURL_GLOBAL_DEFAULT); });

  GetOutcome outcome;
  std::unique_ptr<CURL, decltype(&curl_easy_cleanup)> curl(curl_easy_init(), curl_easy_cleanup);
  if (!curl) {
    outcome.transportError = "curl_easy_init failed";
    return outcome;
  }
  Transfer transfer{curl.get(), &options, &outcome};
  CURL* c = curl.get();
  curl_easy_setopt(c, CURLOPT_URL, url.c_str());
  curl_easy_setopt(c, CURLOPT_NOSIGNAL, 1L);
  curl_easy_setopt(c, CURLOPT_PROXY, "");
  curl_easy_setopt(c, CURLOPT_NOPROXY, "*");
  curl_easy_setopt(c, CURLOPT_FOLLOWLOCATION, 0L);
  curl_easy_setopt(c, CURLOPT_WRITEFUNCTION, onData);
  curl_easy_setopt(c, CURLOPT_WRITEDATA, &transfer);
  if (options.overallLimit) curl_easy_setopt(c, CURLOPT_TIMEOUT_MS, static_cast<long>(options.overallLimit->count()));
  if (options.connectLimit) curl_easy_setopt(c, CURLOPT_CONNECTTIMEOUT, static_cast<long>(options.connectLimit->count()));
  if (options.stallLimit) {
    curl_easy_setopt(c, CURLOPT_LOW_SPEED_LIMIT, 1L);
    curl_easy_setopt(c, CURLOPT_LOW_SPEED_TIME, static_cast<long>(options.stallLimit->count()));
  }
  if (options.bufferSize > 0) curl_easy_setopt(c, CURLOPT_BUFFERSIZE, static_cast<long>(options.bufferSize));
  if (options.tlsAtLeast12) curl_easy_setopt(c, CURLOPT_SSLVERSION, static_cast<long>(CURL_SSLVERSION_TLSv1_2));
  // Windows keeps its roots in the system's certificate store, not in a file: libcurl adds
  // that store's roots to OpenSSL's. Elsewhere the option does nothing and the bundle serves.
  curl_easy_setopt(c, CURLOPT_SSL_OPTIONS, static_cast<long>(CURLSSLOPT_NATIVE_CA));
  if (!options.extraCaPem.empty()) {
    curl_easy_setopt(c, CURLOPT_SSL_CTX_FUNCTION, addPrivateCa);
    curl_easy_setopt(c, CURLOPT_SSL_CTX_DATA, &options.extraCaPem);
  }
  char detail[CURL_ERROR_SIZE] = {};
  curl_easy_setopt(c, CURLOPT_ERRORBUFFER, detail);

  CURLcode code = curl_easy_perform(c);
  if (!transfer.checked) curl_easy_getinfo(c, CURLINFO_RESPONSE_CODE, &outcome.status);
  if (code != CURLE_OK && !transfer.refused) {
    outcome.transportError = detail[0] != '\0' ? detail : curl_easy_strerror(code);
  }
  return outcome;
}

}  // namespace kv::core::detail
