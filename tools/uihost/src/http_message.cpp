/*
 * Parses one HTTP/1.1 request out of the bytes a connection has received so far, and formats the
 * single reply. The caller calls parseRequest again with the growing buffer until it returns
 * Complete. Each pass finds the blank line that ends the head, reads the request line and the
 * header lines, then waits for Content-Length bytes of body. Header names are stored in lower
 * case, so HttpRequest::header ignores case. queryValue and sameSecret serve the caller's token
 * checks.
 */
#include "http_message.h"

#include <algorithm>
#include <cctype>
#include <charconv>

namespace kv::uihost {
namespace {

constexpr std::string_view kHeaderEnd = "\r\n\r\n";
constexpr std::string_view kLineEnd = "\r\n";

std::string lower(std::string_view text) {
  std::string out(text);
  std::transform(out.begin(), out.end(), out.begin(), [](unsigned char c) { return std::tolower(c); });
  return out;
}

std::string_view trim(std::string_view text) {
  while (!text.empty() && (text.front() == ' ' || text.front() == '\t')) text.remove_prefix(1);
  while (!text.empty() && (text.back() == ' ' || text.back() == '\t')) text.remove_suffix(1);
  return text;
}

const char* reasonPhrase(int status) {
  switch (status) {
    case 200: return "OK";
    case 400: return "Bad Request";
    case 403: return "Forbidden";
    case 404: return "Not Found";
    case 405: return "Method Not Allowed";
    case 413: return "Payload Too Large";
    default: return "Internal Server Error";
  }
}

// The method runs up to the first space and the version follows the last space. For example, "GET
// /a?x=1 HTTP/1.1" gives method GET, path /a and query x=1. A target not starting with '/' is
// refused.
bool parseRequestLine(std::string_view line, HttpRequest& out) {
  auto firstSpace = line.find(' ');
  auto lastSpace = line.rfind(' ');
  if (firstSpace == std::string_view::npos || lastSpace == firstSpace) return false;
  if (!line.substr(lastSpace + 1).starts_with("HTTP/1.")) return false;
  out.method = std::string(line.substr(0, firstSpace));
  std::string_view target = line.substr(firstSpace + 1, lastSpace - firstSpace - 1);
  if (target.empty() || target.front() != '/') return false;
  auto question = target.find('?');
  out.path = std::string(target.substr(0, question));
  out.query = question == std::string_view::npos ? "" : std::string(target.substr(question + 1));
  return true;
}

}  // namespace

std::string HttpRequest::header(const std::string& lowerName) const {
  auto it = headers.find(lowerName);
  return it == headers.end() ? std::string() : it->second;
}

ParseStatus parseRequest(std::string_view received, HttpRequest& out) {
  auto headerEnd = received.find(kHeaderEnd);
  if (headerEnd == std::string_view::npos) {
    return received.size() > kMaxHeaderBytes ? ParseStatus::TooLarge : ParseStatus::Incomplete;
  }
  if (headerEnd > kMaxHeaderBytes) return ParseStatus::TooLarge;

  HttpRequest request;
  std::string_view head = received.substr(0, headerEnd);
  auto lineEnd = head.find(kLineEnd);
  if (!parseRequestLine(head.substr(0, lineEnd), request)) return ParseStatus::Invalid;
  // Each pass drops the previous line and its CRLF. The head was cut before the final CRLFCRLF, so
  // the last header line has no CRLF and lineEnd becomes npos after it. A request line alone never
  // enters the loop.
  while (lineEnd != std::string_view::npos) {
    head.remove_prefix(lineEnd + kLineEnd.size());
    lineEnd = head.find(kLineEnd);
    std::string_view line = head.substr(0, lineEnd);
    auto colon = line.find(':');
    // A line without a colon, or with an empty name, rejects the whole request. A repeated header
    // keeps its last value.
    if (colon == std::string_view::npos || colon == 0) return ParseStatus::Invalid;
    request.headers[lower(line.substr(0, colon))] = std::string(trim(line.substr(colon + 1)));
  }
  // Any transfer coding is refused, because the body is framed only by Content-Length.
  if (!request.header("transfer-encoding").empty()) return ParseStatus::Invalid;

  std::size_t bodyLength = 0;
  if (std::string length = request.header("content-length"); !length.empty()) {
    // from_chars for size_t accepts only digits. A sign, inner spaces, trailing text or a value
    // too big for size_t fail this check.
    auto [end, error] = std::from_chars(length.data(), length.data() + length.size(), bodyLength);
    if (error != std::errc() || end != length.data() + length.size()) return ParseStatus::Invalid;
  }
  if (bodyLength > kMaxBodyBytes) return ParseStatus::TooLarge;
  std::size_t bodyStart = headerEnd + kHeaderEnd.size();
  // bodyStart never passes received.size(), since the terminator was found, so the subtraction
  // cannot wrap. For example, 10 body bytes against a Content-Length of 25 gives Incomplete.
  if (received.size() - bodyStart < bodyLength) return ParseStatus::Incomplete;
  request.body = std::string(received.substr(bodyStart, bodyLength));
  out = std::move(request);
  return ParseStatus::Complete;
}

std::string formatResponse(const HttpResponse& response) {
  std::string text = "HTTP/1.1 " + std::to_string(response.status) + " " + reasonPhrase(response.status) + "\r\n";
  text += "Content-Type: " + response.contentType + "\r\n";
  text += "Content-Length: " + std::to_string(response.body.size()) + "\r\n";
  // Connection: close matches serving one request per connection.
  text += "Cache-Control: no-store\r\nConnection: close\r\n\r\n";
  text += response.body;
  return text;
}

// Walks the '&'-separated pairs and returns the first whose name matches exactly. For example,
// "a=1&token=ab" with name "token" gives "ab", and a bare "token" gives an empty string.
std::string queryValue(std::string_view query, std::string_view name) {
  while (!query.empty()) {
    auto amp = query.find('&');
    std::string_view pair = query.substr(0, amp);
    auto eq = pair.find('=');
    if (pair.substr(0, eq) == name) return eq == std::string_view::npos ? "" : std::string(pair.substr(eq + 1));
    if (amp == std::string_view::npos) break;
    query.remove_prefix(amp + 1);
  }
  return {};
}

// ORs the XOR of every byte pair, so the loop covers the full length whatever the contents. Only a
// length mismatch returns early.
bool sameSecret(std::string_view a, std::string_view b) {
  if (a.size() != b.size()) return false;
  unsigned char diff = 0;
  for (std::size_t i = 0; i < a.size(); ++i) diff |= static_cast<unsigned char>(a[i] ^ b[i]);
  return diff == 0;
}

}  // namespace kv::uihost
