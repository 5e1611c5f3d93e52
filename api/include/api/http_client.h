// The service's HTTPS client: the transport with the settings every service call and update
// download shares (TLS 1.2 or newer, redirects followed, the system's roots plus extra trust
// anchors, connections kept for reuse). Safe to share between threads.
#pragma once

#include <chrono>
#include <cstddef>
#include <cstdint>
#include <functional>
#include <memory>
#include <optional>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

#include "net/request.h"
#include "net/transport.h"
#include "platform/result.h"

namespace kv::api {

using HttpRequest = net::Request;
using HttpAnswer = net::Answer;

struct HttpSettings {
  // PEM certificates trusted besides the system's roots (may be empty).
  std::string extraCaPem;
  // Whole exchange: connecting, TLS, sending and reading the answer. Zero means no limit.
  std::chrono::milliseconds timeout{0};
};

// Takes a streamed answer as it arrives: `begin` once, with the final answer's status and its
// announced length (-1 when it announced none), then `piece` for each part of the body in order.
// An error from either stops the transfer.
struct HttpBodyReceiver {
  std::function<Result<void>(int status, std::int64_t announcedLength)> begin;
  std::function<Result<void>(std::string_view piece)> piece;
};

// How a streamed answer ended, once its status had arrived.
struct HttpStreamEnd {
  int status = 0;
  // The receiver's own error that stopped the transfer.
  std::optional<Error> stopped;
  // The transfer broke off before the end of the body; what came before went to the receiver.
  std::optional<Error> broken;
};

class HttpClient {
 public:
  // An extra CA text that holds no certificate is reported by the first send.
  explicit HttpClient(HttpSettings settings);
  ~HttpClient();
  HttpClient(const HttpClient&) = delete;
  HttpClient& operator=(const HttpClient&) = delete;

  // An answer with any status, or the transport's error when no answer came (resolution,
  // connection, TLS, time-out before the status line). A failure while the body is read keeps the
  // answer with what was read.
  Result<HttpAnswer> send(const HttpRequest& request);

  // Like send, but the body goes to `receiver` in pieces of at most `pieceLimit` bytes instead of
  // being kept, and no overall time limit applies: a large download takes as long as it takes.
  // The error is the transport's when no answer came; once a status arrived, `begin` has been
  // called exactly once before this returns.
  Result<HttpStreamEnd> stream(const HttpRequest& request, const HttpBodyReceiver& receiver, std::size_t pieceLimit);

 private:
  net::RequestSettings requestSettings(bool limitWholeExchange) const;

  HttpSettings settings_;
  net::Transport transport_;
};

}  // namespace kv::api
