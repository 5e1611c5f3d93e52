#include "api/http_client.h"

#include <curl/curl.h>
#include <openssl/err.h>
#include <openssl/pem.h>
#include <openssl/ssl.h>
#include <openssl/x509.h>

#include <algorithm>
#include <exception>
#include <filesystem>
#include <mutex>

namespace kv::api {
namespace {

constexpr long kMaxRedirects = 10;
// The largest receive buffer libcurl takes for a stream (its own ceiling is larger in newer
// versions); pieces are cut to the caller's limit anyway.
constexpr std::size_t kMaxReadBuffer = 512 * 1024;

struct CurlFree {
  void operator()(CURL* handle) const noexcept { curl_easy_cleanup(handle); }
};
using CurlHandle = std::unique_ptr<CURL, CurlFree>;

struct SlistFree {
  void operator()(curl_slist* list) const noexcept { curl_slist_free_all(list); }
};
using HeaderList = std::unique_ptr<curl_slist, SlistFree>;

struct X509Free {
  void operator()(X509* cert) const noexcept { X509_free(cert); }
};
using Certificate = std::unique_ptr<X509, X509Free>;

void initialiseCurlOnce() {
  static std::once_flag once;
  std::call_once(once, [] { curl_global_init(CURL_GLOBAL_DEFAULT); });
}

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

size_t collectBody(char* data, size_t size, size_t count, void* target) {
  static_cast<std::string*>(target)->append(data, size * count);
  return size * count;
}

Error noAnswerError(CURLcode result, const char* errorText) {
  std::string text = errorText[0] != '\0' ? std::string(errorText) : std::string(curl_easy_strerror(result));
  if (result == CURLE_OK) text = "no answer from the server";
  return makeError(std::move(text));
}

// A streamed answer on its way to the receiver. Runs inside libcurl's callbacks, so nothing may
// be thrown out of it.
struct StreamState {
  CURL* curl = nullptr;
  const HttpBodyReceiver* receiver = nullptr;
  std::size_t pieceLimit = 0;
  bool begun = false;
  std::optional<Error> stopped;

  bool stop(Result<void> outcome) {
    if (outcome) return true;
    stopped = outcome.error();
    return false;
  }

  bool beginOnce() {
    if (begun) return !stopped;
    begun = true;
    long status = 0;
    curl_off_t length = -1;
    curl_easy_getinfo(curl, CURLINFO_RESPONSE_CODE, &status);
    if (curl_easy_getinfo(curl, CURLINFO_CONTENT_LENGTH_DOWNLOAD_T, &length) != CURLE_OK) length = -1;
    try {
      return stop(receiver->begin(static_cast<int>(status), static_cast<std::int64_t>(length)));
    } catch (const std::exception& fault) {
      return stop(makeError(fault.what()));
    } catch (...) {
      return stop(makeError("the receiver failed"));
    }
  }

  bool deliver(std::string_view body) {
    try {
      while (!body.empty()) {
        std::string_view piece = body.substr(0, pieceLimit);
        if (!stop(receiver->piece(piece))) return false;
        body.remove_prefix(piece.size());
      }
      return true;
    } catch (const std::exception& fault) {
      return stop(makeError(fault.what()));
    } catch (...) {
      return stop(makeError("the receiver failed"));
    }
  }
};

size_t streamBody(char* data, size_t size, size_t count, void* target) {
  auto* state = static_cast<StreamState*>(target);
  const size_t length = size * count;
  if (!state->beginOnce()) return 0;
  if (!state->deliver(std::string_view(data, length))) return 0;
  return length;
}

}  // namespace

struct HttpClient::Impl {
  HttpSettings settings;
  std::vector<Certificate> extraCas;
  // The system bundle libcurl was built with; not used when the file is missing, so the extra
  // anchors still work on a machine without one.
  bool useSystemBundle = true;

  std::mutex poolMutex;
  std::vector<CurlHandle> idle;  // each keeps its own live connections for the next request

  CurlHandle take() {
    {
      std::lock_guard lock(poolMutex);
      if (!idle.empty()) {
        CurlHandle handle = std::move(idle.back());
        idle.pop_back();
        return handle;
      }
    }
    return CurlHandle(curl_easy_init());
  }

  void giveBack(CurlHandle handle) {
    std::lock_guard lock(poolMutex);
    idle.push_back(std::move(handle));
  }

  // Every option a request needs, on a handle fresh from the pool. The header list and the error
  // buffer must outlive the transfer.
  std::optional<Error> configure(CURL* curl, const HttpRequest& request, HeaderList& headers, char* errorText,
                                 bool limitWholeExchange);

  static CURLcode addTrustAnchors(CURL* /*handle*/, void* sslContext, void* self) {
    auto* impl = static_cast<Impl*>(self);
    X509_STORE* store = SSL_CTX_get_cert_store(static_cast<SSL_CTX*>(sslContext));
    for (const auto& cert : impl->extraCas) {
      // A certificate already in the store (a reused store) is accepted as success.
      if (X509_STORE_add_cert(store, cert.get()) != 1) {
        ERR_clear_error();
        return CURLE_SSL_CACERT_BADFILE;
      }
    }
    return CURLE_OK;
  }
};

HttpClient::HttpClient(HttpSettings settings) : impl_(std::make_unique<Impl>()) {
  initialiseCurlOnce();
  impl_->settings = std::move(settings);
  impl_->extraCas = parseCertificates(impl_->settings.extraCaPem);

  CurlHandle probe(curl_easy_init());
  char* bundle = nullptr;
  if (probe && curl_easy_getinfo(probe.get(), CURLINFO_CAINFO, &bundle) == CURLE_OK && bundle != nullptr) {
    std::error_code ignored;
    impl_->useSystemBundle = std::filesystem::exists(bundle, ignored);
  }
}

HttpClient::~HttpClient() = default;

std::optional<Error> HttpClient::Impl::configure(CURL* curl, const HttpRequest& request, HeaderList& headers,
                                                 char* errorText, bool limitWholeExchange) {
  curl_easy_reset(curl);
  for (const auto& [name, value] : request.headers) {
    std::string line = name + ": " + value;
    curl_slist* grown = curl_slist_append(headers.get(), line.c_str());
    if (grown == nullptr) return makeError("could not build the request headers");
    headers.release();
    headers.reset(grown);
  }
  // libcurl adds "Expect: 100-continue" to larger POSTs, and a form content type to a POST
  // without one; neither belongs to our requests.
  std::vector<const char*> suppressed = {"Expect:"};
  if (!request.body) suppressed.push_back("Content-Type:");
  for (const char* line : suppressed) {
    curl_slist* grown = curl_slist_append(headers.get(), line);
    if (grown == nullptr) return makeError("could not build the request headers");
    headers.release();
    headers.reset(grown);
  }

  curl_easy_setopt(curl, CURLOPT_URL, request.url.c_str());
  curl_easy_setopt(curl, CURLOPT_ERRORBUFFER, errorText);
  curl_easy_setopt(curl, CURLOPT_NOSIGNAL, 1L);
  // Straight to the service, whatever the system or the environment says about proxies.
  curl_easy_setopt(curl, CURLOPT_PROXY, "");
  curl_easy_setopt(curl, CURLOPT_NOPROXY, "*");
  curl_easy_setopt(curl, CURLOPT_PROTOCOLS_STR, "https,http");
  // Redirects are followed as a browser would, at most ten; libcurl drops the Authorization
  // header when one leads to another host.
  curl_easy_setopt(curl, CURLOPT_FOLLOWLOCATION, 1L);
  curl_easy_setopt(curl, CURLOPT_MAXREDIRS, kMaxRedirects);
  curl_easy_setopt(curl, CURLOPT_REDIR_PROTOCOLS_STR, "https,http");
  curl_easy_setopt(curl, CURLOPT_SSLVERSION, static_cast<long>(CURL_SSLVERSION_TLSv1_2));
  curl_easy_setopt(curl, CURLOPT_HTTP_VERSION, static_cast<long>(CURL_HTTP_VERSION_2TLS));
  curl_easy_setopt(curl, CURLOPT_SSL_VERIFYPEER, 1L);
  curl_easy_setopt(curl, CURLOPT_SSL_VERIFYHOST, 2L);
  // Windows keeps its roots in the system's certificate store, not in a file: libcurl adds
  // that store's roots to OpenSSL's. Elsewhere the option does nothing and the bundle serves.
  curl_easy_setopt(curl, CURLOPT_SSL_OPTIONS, static_cast<long>(CURLSSLOPT_NATIVE_CA));
  if (!useSystemBundle) {
    curl_easy_setopt(curl, CURLOPT_CAINFO, nullptr);
    curl_easy_setopt(curl, CURLOPT_CAPATH, nullptr);
  }
  if (!extraCas.empty()) {
    curl_easy_setopt(curl, CURLOPT_SSL_CTX_FUNCTION, &Impl::addTrustAnchors);
    curl_easy_setopt(curl, CURLOPT_SSL_CTX_DATA, this);
  }
  if (limitWholeExchange && settings.timeout.count() > 0) {
    curl_easy_setopt(curl, CURLOPT_TIMEOUT_MS, static_cast<long>(settings.timeout.count()));
  }
  curl_easy_setopt(curl, CURLOPT_HTTPHEADER, headers.get());
  if (request.method == "GET") {
    curl_easy_setopt(curl, CURLOPT_HTTPGET, 1L);
  } else {
    if (request.method == "POST") {
      curl_easy_setopt(curl, CURLOPT_POST, 1L);
    } else {
      curl_easy_setopt(curl, CURLOPT_CUSTOMREQUEST, request.method.c_str());
    }
    const std::string& body = request.body ? *request.body : std::string();
    curl_easy_setopt(curl, CURLOPT_POSTFIELDSIZE_LARGE, static_cast<curl_off_t>(body.size()));
    curl_easy_setopt(curl, CURLOPT_COPYPOSTFIELDS, body.c_str());
  }
  return std::nullopt;
}

Result<HttpAnswer> HttpClient::send(const HttpRequest& request) {
  if (!impl_->settings.extraCaPem.empty() && impl_->extraCas.empty()) {
    return makeError("the built-in certificate authority holds no certificate");
  }
  CurlHandle handle = impl_->take();
  if (!handle) return makeError("could not create an HTTP handle");
  CURL* curl = handle.get();

  HeaderList headers;
  HttpAnswer answer;
  char errorText[CURL_ERROR_SIZE] = {};
  if (auto failed = impl_->configure(curl, request, headers, errorText, true)) return *failed;
  curl_easy_setopt(curl, CURLOPT_WRITEFUNCTION, &collectBody);
  curl_easy_setopt(curl, CURLOPT_WRITEDATA, &answer.body);

  CURLcode result = curl_easy_perform(curl);
  long status = 0;
  curl_easy_getinfo(curl, CURLINFO_RESPONSE_CODE, &status);
  // The buffers named above die with this call.
  curl_easy_setopt(curl, CURLOPT_ERRORBUFFER, nullptr);
  curl_easy_setopt(curl, CURLOPT_HTTPHEADER, nullptr);
  curl_easy_setopt(curl, CURLOPT_WRITEDATA, nullptr);
  impl_->giveBack(std::move(handle));

  if (status == 0) return noAnswerError(result, errorText);
  answer.status = static_cast<int>(status);
  return answer;
}

Result<HttpStreamEnd> HttpClient::stream(const HttpRequest& request, const HttpBodyReceiver& receiver,
                                         std::size_t pieceLimit) {
  if (!impl_->settings.extraCaPem.empty() && impl_->extraCas.empty()) {
    return makeError("the built-in certificate authority holds no certificate");
  }
  if (pieceLimit == 0) return makeError("a stream needs a piece size");
  CurlHandle handle = impl_->take();
  if (!handle) return makeError("could not create an HTTP handle");
  CURL* curl = handle.get();

  HeaderList headers;
  char errorText[CURL_ERROR_SIZE] = {};
  if (auto failed = impl_->configure(curl, request, headers, errorText, false)) return *failed;
  StreamState state{.curl = curl, .receiver = &receiver, .pieceLimit = pieceLimit, .begun = false, .stopped = {}};
  curl_easy_setopt(curl, CURLOPT_BUFFERSIZE,
                   static_cast<long>(std::clamp<std::size_t>(pieceLimit, CURL_MAX_WRITE_SIZE, kMaxReadBuffer)));
  curl_easy_setopt(curl, CURLOPT_WRITEFUNCTION, &streamBody);
  curl_easy_setopt(curl, CURLOPT_WRITEDATA, &state);

  CURLcode result = curl_easy_perform(curl);
  long status = 0;
  curl_easy_getinfo(curl, CURLINFO_RESPONSE_CODE, &status);
  // An answer whose body never started (empty, or cut before its first byte) is begun here.
  if (status != 0) state.beginOnce();
  curl_easy_setopt(curl, CURLOPT_ERRORBUFFER, nullptr);
  curl_easy_setopt(curl, CURLOPT_HTTPHEADER, nullptr);
  curl_easy_setopt(curl, CURLOPT_WRITEDATA, nullptr);
  impl_->giveBack(std::move(handle));

  if (status == 0) return noAnswerError(result, errorText);
  HttpStreamEnd end{.status = static_cast<int>(status), .stopped = state.stopped, .broken = std::nullopt};
  if (!end.stopped && result != CURLE_OK) {
    end.broken = makeError(errorText[0] != '\0' ? std::string(errorText) : std::string(curl_easy_strerror(result)));
  }
  return end;
}

}  // namespace kv::api
