/*
 * Wraps the network transport with fixed request rules: a redirect limit, web schemes only, and
 * TLS 1.2 or newer. Trust comes from the library's root bundle when present, plus an optional
 * private CA. Each call fails early when that private CA cannot be read. send returns a whole
 * answer within the configured timeout. stream hands the body to a receiver in pieces with no
 * total time limit.
 */
#include "api/http_client.h"

#include <utility>

namespace kv::api {
namespace {

// Redirects are followed as a browser would, at most this many.
constexpr int kMaxRedirects = 10;

constexpr const char* kUnreadableCa = "the built-in certificate authority holds no certificate";

}  // namespace

HttpClient::HttpClient(HttpSettings settings)
    : settings_(std::move(settings)),
      transport_(net::TrustAnchors{.systemRoots = net::SystemRoots::libraryBundleWhenPresent,
                                   .privateCaPem = settings_.extraCaPem}) {}

HttpClient::~HttpClient() = default;

// stream passes false, since a whole-exchange timeout would cut off a long download.
net::RequestSettings HttpClient::requestSettings(bool limitWholeExchange) const {
  net::RequestSettings settings;
  settings.redirects = kMaxRedirects;
  settings.schemes = net::Schemes::web;
  settings.tls12AtLeast = true;
  if (limitWholeExchange) settings.limits.total = settings_.timeout;
  return settings;
}

Result<HttpAnswer> HttpClient::send(const HttpRequest& request) {
  if (!transport_.privateCaReadable()) return makeError(kUnreadableCa);
  return transport_.send(request, requestSettings(true));
}

Result<HttpStreamEnd> HttpClient::stream(const HttpRequest& request, const HttpBodyReceiver& receiver,
                                         std::size_t pieceLimit) {
  if (!transport_.privateCaReadable()) return makeError(kUnreadableCa);
  // A zero piece size is refused before anything is sent.
  if (pieceLimit == 0) return makeError("a stream needs a piece size");
  net::RequestSettings settings = requestSettings(false);
  settings.receiveBuffer = pieceLimit;
  const net::BodyReceiver pieces{.begin = receiver.begin, .piece = receiver.piece, .pieceLimit = pieceLimit};
  net::Exchange exchange = transport_.fetch(request, settings, pieces);
  // Status 0 means no answer arrived. A failure after a status came back is kept in broken, unless
  // the receiver itself stopped the transfer.
  if (exchange.status == 0) return makeError(exchange.failure ? *exchange.failure : "no answer from the server");
  HttpStreamEnd end{.status = exchange.status, .stopped = exchange.stopped, .broken = std::nullopt};
  if (!end.stopped && exchange.failure) end.broken = makeError(*exchange.failure);
  return end;
}

}  // namespace kv::api
