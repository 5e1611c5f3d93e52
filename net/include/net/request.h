// What one HTTPS exchange asks for and how it went, as plain values: the request, the trust
// anchors, and the settings that differ between the callers (redirects, limits, the road to
// the server).
#pragma once

#include <chrono>
#include <cstddef>
#include <cstdint>
#include <functional>
#include <optional>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

#include "platform/result.h"
#include "platform/sockets.h"
#include "platform/timing.h"

namespace kv::net {

struct Request {
  std::string method;  // "GET" or "POST"
  std::string url;
  std::vector<std::pair<std::string, std::string>> headers;
  std::optional<std::string> body;
};

struct Answer {
  int status = 0;
  std::string body;
};

// Where the roots of a non-Windows system come from. On Windows libcurl always adds the
// system's ROOT certificate store on top, whichever is chosen.
enum class SystemRoots {
  // libcurl's built-in bundle file, as it is: a missing file fails the TLS set-up.
  libraryBundle,
  // The same, left out when the file is missing, so a private CA alone still works there.
  libraryBundleWhenPresent,
  // OpenSSL's default locations, which honour SSL_CERT_FILE / SSL_CERT_DIR; libcurl's
  // built-in bundle path would not.
  openSslDefaults,
};

struct TrustAnchors {
  SystemRoots systemRoots = SystemRoots::libraryBundleWhenPresent;
  // PEM certificates trusted besides the system's roots (may be empty).
  std::string privateCaPem;
};

enum class Schemes {
  any,        // whatever libcurl supports
  web,        // https and http
  httpsOnly,
};

struct Limits {
  // Zero leaves each limit out.
  std::chrono::milliseconds connect{0};
  // No byte at all for this long ends the transfer.
  std::chrono::seconds stall{0};
  // The whole exchange: connecting, TLS, sending and reading the answer.
  std::chrono::milliseconds total{0};
};

// Hands the transfer a socket already connected (and, say, tunnelled) to the server; the URL's
// host is then never resolved or dialled by the transport. kNoSocket when none could be had.
using OpenSocket = std::function<platform::NativeSocket()>;

struct RequestSettings {
  // Redirects followed at most; zero refuses them and the redirect itself is the answer.
  // libcurl drops the Authorization header when one leads to another host.
  int redirects = 0;
  Limits limits;
  Schemes schemes = Schemes::any;
  bool tls12AtLeast = true;
  // libcurl's receive buffer; zero keeps its own. Held between the smallest and largest
  // buffer libcurl takes everywhere.
  std::size_t receiveBuffer = 0;
  // Checked while the transfer runs; cancellation ends it as a failure.
  const CancelScope* cancel = nullptr;
  // Set: a fresh connection through this hook for every request, never kept for another.
  OpenSocket openSocket;
};

// Takes an answer as it arrives: `begin` once, with the final answer's status and its announced
// length (-1 when it announced none), then `piece` for each part of the body in order. An error
// from either stops the transfer. `begin` is called before the first piece, or once the exchange
// ended when the body never started.
struct BodyReceiver {
  std::function<Result<void>(int status, std::int64_t announcedLength)> begin;
  std::function<Result<void>(std::string_view piece)> piece;
  // Pieces are cut to at most this size; zero hands them over as they arrive.
  std::size_t pieceLimit = 0;
};

// How one exchange ended.
struct Exchange {
  // The final answer's status; zero when none came.
  int status = 0;
  // The receiver's own error that stopped the transfer.
  std::optional<Error> stopped;
  // The transport's words whenever the transfer did not end cleanly (also after a stop).
  std::optional<std::string> failure;
};

}  // namespace kv::net
