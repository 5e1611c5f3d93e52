#include "session/probe.h"

#include <fmt/format.h>

#include <string_view>

#include "net/transport.h"
#include "net/url.h"
#include "session/socks5_dial.h"

namespace kv::session {
namespace {

constexpr const char* kProxyHost = "127.0.0.1";

}  // namespace

std::int64_t probe(const core::CoreManager& core, const ProbeSettings& settings) {
  const int port = core.probePort();
  if (port == 0) return kProbeFailed;
  const auto start = std::chrono::steady_clock::now();

  auto target = net::authorityOf(settings.url);
  if (!target) return kProbeFailed;
  struct Road {
    DialScope scope;
    std::string proxy;
    std::string target;
  };
  Road road{DialScope{&realClock(), settings.cancel, realClock().now() + settings.limit},
            fmt::format("{}:{}", kProxyHost, port), std::move(target).value()};

  // OpenSSL's default locations are the system's trust store; on Windows the transport adds the
  // ROOT store's certificates besides.
  net::Transport transport(net::TrustAnchors{.systemRoots = net::SystemRoots::openSslDefaults, .privateCaPem = {}});
  net::RequestSettings request;
  request.schemes = net::Schemes::httpsOnly;
  request.redirects = 0;
  request.limits.total = settings.limit;
  request.tls12AtLeast = true;
  request.cancel = settings.cancel;
  // The only way out is the dialer: no proxy from the environment, no resolution of the page's host.
  request.openSocket = [&road] {
    auto dialed = socks5Dial(road.scope, road.proxy, road.target);
    return dialed ? dialed.value().release() : platform::kNoSocket;
  };
  net::Exchange exchange =
      transport.fetch(net::Request{.method = "GET", .url = settings.url, .headers = {}, .body = {}}, request, {});
  if (exchange.failure || exchange.status != 200) return kProbeFailed;
  return std::chrono::duration_cast<std::chrono::milliseconds>(std::chrono::steady_clock::now() - start).count();
}

}  // namespace kv::session
