#include "session/probe.h"

#include <curl/curl.h>
#include <openssl/ssl.h>

#include <fmt/format.h>

#include <memory>
#include <mutex>
#include <string_view>

#include "session/socks5_dial.h"

namespace kv::session {
namespace {

// Every connection goes to this address as far as libcurl knows, so it never
// resolves the page's host itself; the socket really comes from the proxy.
constexpr const char* kConnectAnywhereLocally = "::127.0.0.1:";
constexpr const char* kProxyHost = "127.0.0.1";

struct CurlFree {
  void operator()(CURL* handle) const noexcept { curl_easy_cleanup(handle); }
};
struct UrlFree {
  void operator()(CURLU* url) const noexcept { curl_url_cleanup(url); }
};
struct SlistFree {
  void operator()(curl_slist* list) const noexcept { curl_slist_free_all(list); }
};
struct CurlTextFree {
  void operator()(char* text) const noexcept { curl_free(text); }
};
using CurlText = std::unique_ptr<char, CurlTextFree>;

void initialiseCurlOnce() {
  static std::once_flag once;
  std::call_once(once, [] { curl_global_init(CURL_GLOBAL_DEFAULT); });
}

// "host:port" of the page as the proxy is to be asked for it; an IPv6 host keeps its brackets.
Result<std::string> targetOf(const std::string& url) {
  std::unique_ptr<CURLU, UrlFree> parsed(curl_url());
  if (!parsed || curl_url_set(parsed.get(), CURLUPART_URL, url.c_str(), 0) != CURLUE_OK) {
    return makeError("bad probe URL");
  }
  char* host = nullptr;
  char* port = nullptr;
  if (curl_url_get(parsed.get(), CURLUPART_HOST, &host, 0) != CURLUE_OK) return makeError("probe URL without a host");
  CurlText ownedHost(host);
  if (curl_url_get(parsed.get(), CURLUPART_PORT, &port, CURLU_DEFAULT_PORT) != CURLUE_OK) {
    return makeError("probe URL without a port");
  }
  CurlText ownedPort(port);
  return fmt::format("{}:{}", host, port);
}

struct Road {
  DialScope scope;
  std::string proxy;
  std::string target;
};

curl_socket_t openThroughProxy(void* road, curlsocktype purpose, curl_sockaddr* /*address*/) {
  if (purpose != CURLSOCKTYPE_IPCXN) return CURL_SOCKET_BAD;
  const auto& r = *static_cast<const Road*>(road);
  auto dialed = socks5Dial(r.scope, r.proxy, r.target);
  if (!dialed) return CURL_SOCKET_BAD;
  return dialed.value().release();
}

int alreadyConnected(void* /*road*/, curl_socket_t /*socket*/, curlsocktype /*purpose*/) {
  return CURL_SOCKOPT_ALREADY_CONNECTED;
}

// OpenSSL's default locations are the system's trust store (and honour its standard
// SSL_CERT_FILE / SSL_CERT_DIR variables); libcurl's own built-in bundle path would not.
CURLcode useSystemTrustStore(CURL* /*handle*/, void* sslContext, void* /*unused*/) {
  return SSL_CTX_set_default_verify_paths(static_cast<SSL_CTX*>(sslContext)) == 1 ? CURLE_OK
                                                                                  : CURLE_SSL_CACERT_BADFILE;
}

std::size_t dropBody(char* /*data*/, std::size_t size, std::size_t count, void* /*unused*/) { return size * count; }

int stopWhenCancelled(void* cancel, curl_off_t, curl_off_t, curl_off_t, curl_off_t) {
  return static_cast<const CancelScope*>(cancel)->cancelled() ? 1 : 0;
}

}  // namespace

std::int64_t probe(const core::CoreManager& core, const ProbeSettings& settings) {
  const int port = core.probePort();
  if (port == 0) return kProbeFailed;
  const auto start = std::chrono::steady_clock::now();

  auto target = targetOf(settings.url);
  if (!target) return kProbeFailed;
  Road road{DialScope{&realClock(), settings.cancel, realClock().now() + settings.limit},
            fmt::format("{}:{}", kProxyHost, port), std::move(target).value()};

  initialiseCurlOnce();
  std::unique_ptr<CURL, CurlFree> handle(curl_easy_init());
  if (!handle) return kProbeFailed;
  std::unique_ptr<curl_slist, SlistFree> connectTo(curl_slist_append(nullptr, kConnectAnywhereLocally));
  if (!connectTo) return kProbeFailed;
  CURL* curl = handle.get();
  curl_easy_setopt(curl, CURLOPT_URL, settings.url.c_str());
  curl_easy_setopt(curl, CURLOPT_NOSIGNAL, 1L);
  curl_easy_setopt(curl, CURLOPT_PROTOCOLS_STR, "https");
  // No proxy from the environment: the only way out is the dialer below.
  curl_easy_setopt(curl, CURLOPT_PROXY, "");
  curl_easy_setopt(curl, CURLOPT_NOPROXY, "*");
  curl_easy_setopt(curl, CURLOPT_CONNECT_TO, connectTo.get());
  curl_easy_setopt(curl, CURLOPT_OPENSOCKETFUNCTION, &openThroughProxy);
  curl_easy_setopt(curl, CURLOPT_OPENSOCKETDATA, &road);
  curl_easy_setopt(curl, CURLOPT_SOCKOPTFUNCTION, &alreadyConnected);
  curl_easy_setopt(curl, CURLOPT_FORBID_REUSE, 1L);
  curl_easy_setopt(curl, CURLOPT_FRESH_CONNECT, 1L);
  curl_easy_setopt(curl, CURLOPT_TIMEOUT_MS, static_cast<long>(settings.limit.count()));
  curl_easy_setopt(curl, CURLOPT_SSLVERSION, static_cast<long>(CURL_SSLVERSION_TLSv1_2));
  curl_easy_setopt(curl, CURLOPT_SSL_VERIFYPEER, 1L);
  curl_easy_setopt(curl, CURLOPT_SSL_VERIFYHOST, 2L);
  curl_easy_setopt(curl, CURLOPT_CAINFO, nullptr);
  curl_easy_setopt(curl, CURLOPT_CAPATH, nullptr);
  curl_easy_setopt(curl, CURLOPT_SSL_CTX_FUNCTION, &useSystemTrustStore);
  // On Windows the roots live in the system's certificate store instead: libcurl adds the
  // ROOT store's certificates to this context. Elsewhere the option does nothing.
  curl_easy_setopt(curl, CURLOPT_SSL_OPTIONS, static_cast<long>(CURLSSLOPT_NATIVE_CA));
  curl_easy_setopt(curl, CURLOPT_WRITEFUNCTION, &dropBody);
  if (settings.cancel != nullptr) {
    curl_easy_setopt(curl, CURLOPT_XFERINFOFUNCTION, &stopWhenCancelled);
    curl_easy_setopt(curl, CURLOPT_XFERINFODATA, settings.cancel);
    curl_easy_setopt(curl, CURLOPT_NOPROGRESS, 0L);
  }

  if (curl_easy_perform(curl) != CURLE_OK) return kProbeFailed;
  long status = 0;
  curl_easy_getinfo(curl, CURLINFO_RESPONSE_CODE, &status);
  if (status != 200) return kProbeFailed;
  return std::chrono::duration_cast<std::chrono::milliseconds>(std::chrono::steady_clock::now() - start).count();
}

}  // namespace kv::session
