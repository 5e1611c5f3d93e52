// The one HTTPS client over libcurl: never a proxy, HTTP/2 when the server offers it, the
// system's roots plus a private CA, connections kept for reuse between requests. Safe to share
// between threads.
#pragma once

#include <memory>

#include "net/request.h"

namespace kv::net {

class Transport {
 public:
  explicit Transport(TrustAnchors anchors);
  ~Transport();
  Transport(const Transport&) = delete;
  Transport& operator=(const Transport&) = delete;

  // False when a private CA was given whose text holds no certificate: every TLS exchange
  // would then fail.
  bool privateCaReadable() const;

  // The exchange with its body handed to `receiver`.
  Exchange fetch(const Request& request, const RequestSettings& settings, const BodyReceiver& receiver);

  // An answer with any status and its whole body, or the transport's error when no answer came
  // (resolution, connection, TLS, time-out before the status line). A failure while the body is
  // read keeps the answer with what was read.
  Result<Answer> send(const Request& request, const RequestSettings& settings);

 private:
  struct Impl;
  std::unique_ptr<Impl> impl_;
};

}  // namespace kv::net
