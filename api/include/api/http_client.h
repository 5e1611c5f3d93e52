// One HTTPS client over libcurl: never a proxy, TLS 1.2 or newer, HTTP/2 when the server offers
// it, the system's roots plus extra trust anchors, connections kept for reuse. Safe to share
// between threads.
#pragma once

#include <chrono>
#include <memory>
#include <optional>
#include <string>
#include <utility>
#include <vector>

#include "platform/result.h"

namespace kv::api {

struct HttpRequest {
  std::string method;  // "GET" or "POST"
  std::string url;
  std::vector<std::pair<std::string, std::string>> headers;
  std::optional<std::string> body;
};

struct HttpAnswer {
  int status = 0;
  std::string body;
};

struct HttpSettings {
  // PEM certificates trusted besides the system's roots (may be empty).
  std::string extraCaPem;
  // Whole exchange: connecting, TLS, sending and reading the answer. Zero means no limit.
  std::chrono::milliseconds timeout{0};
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

 private:
  struct Impl;
  std::unique_ptr<Impl> impl_;
};

}  // namespace kv::api
