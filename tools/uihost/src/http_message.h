// The small part of HTTP/1.1 the development host speaks: one request per
// connection, a body only by Content-Length, always answered with Connection: close.
#pragma once

#include <cstddef>
#include <map>
#include <string>
#include <string_view>

namespace kv::uihost {

inline constexpr std::size_t kMaxHeaderBytes = 16 * 1024;
inline constexpr std::size_t kMaxBodyBytes = 1024 * 1024;

struct HttpRequest {
  std::string method;
  std::string path;   // target before '?'
  std::string query;  // target after '?', without it
  std::map<std::string, std::string> headers;  // names in lower case
  std::string body;

  // Empty when absent.
  std::string header(const std::string& lowerName) const;
};

enum class ParseStatus { Incomplete, Complete, Invalid, TooLarge };

// Parses the bytes received so far; Complete once the whole body is there.
ParseStatus parseRequest(std::string_view received, HttpRequest& out);

struct HttpResponse {
  int status = 200;
  std::string contentType = "text/plain; charset=utf-8";
  std::string body;
};

std::string formatResponse(const HttpResponse& response);

// The value of `name` in an application/x-www-form-urlencoded query, undecoded; empty when absent.
std::string queryValue(std::string_view query, std::string_view name);

// Equal-length comparison that does not stop at the first difference.
bool sameSecret(std::string_view a, std::string_view b);

}  // namespace kv::uihost
