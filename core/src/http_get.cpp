/*
 * Performs one GET through the transport and reduces it to a GetOutcome: the final status, whether
 * a 200 body began, and a transport error text. The begin callback records the status and the
 * announced length. The piece callback checks the status on each body chunk and passes the chunk
 * to onBody. A refused chunk aborts the exchange with an error.
 */
#include "http_get.h"

#include "net/transport.h"

namespace kv::core::detail {

GetOutcome httpGet(const std::string& url, const GetOptions& options) {
  GetOutcome outcome;
  // Each GET stands alone: nothing of one (connections, the CA read) is kept for the next.
  net::Transport transport(
      net::TrustAnchors{.systemRoots = net::SystemRoots::libraryBundle, .privateCaPem = options.extraCaPem});

  net::RequestSettings settings;
  // With no redirects, a 3xx answer comes back as its own status.
  settings.redirects = 0;
  if (options.overallLimit) settings.limits.total = *options.overallLimit;
  if (options.connectLimit) settings.limits.connect = *options.connectLimit;
  if (options.stallLimit) settings.limits.stall = *options.stallLimit;
  settings.tls12AtLeast = options.tlsAtLeast12;
  settings.receiveBuffer = options.bufferSize;

  bool checked = false;
  bool refused = false;
  // Stays -1 unless begin reports a length; onBody receives it as the announced length.
  std::int64_t announced = -1;
  const net::BodyReceiver receiver{
      .begin =
          [&](int status, std::int64_t length) -> Result<void> {
        outcome.status = status;
        announced = length;
        return {};
      },
      .piece =
          [&](std::string_view piece) -> Result<void> {
        // bodyStarted is decided at the first piece, so a 200 answer with an empty body leaves it
        // false.
        if (!checked) {
          checked = true;
          outcome.bodyStarted = outcome.status == 200;
        }
        if (outcome.status != 200 && !options.bodyOfAnyStatus) {
          refused = true;
          return makeError("a failed answer's body is of no use");
        }
        if (!options.onBody || options.onBody(piece, static_cast<long long>(announced))) return {};
        return makeError("the body was not taken");
      },
      .pieceLimit = 0,
  };
  net::Exchange exchange = transport.fetch(net::Request{.method = "GET", .url = url, .headers = {}, .body = {}},
                                           settings, receiver);
  outcome.status = exchange.status;
  // A failure caused by refusing a non-200 body is not reported as a transport error, so the
  // caller sees only the status.
  if (exchange.failure && !refused) outcome.transportError = *exchange.failure;
  return outcome;
}

}  // namespace kv::core::detail
