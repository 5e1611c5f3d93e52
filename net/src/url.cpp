/*
 * Turns a URL into "host:port" text through libcurl's URL parser, with an error when the URL does
 * not parse or has no host or port.
 */
#include "net/url.h"

#include "curl_handles.h"

namespace kv::net {

Result<std::string> authorityOf(const std::string& url) {
  detail::ParsedUrl parsed(curl_url());
  if (!parsed || curl_url_set(parsed.get(), CURLUPART_URL, url.c_str(), 0) != CURLUE_OK) {
    return makeError("bad URL");
  }
  char* host = nullptr;
  if (curl_url_get(parsed.get(), CURLUPART_HOST, &host, 0) != CURLUE_OK) return makeError("URL without a host");
  detail::CurlText ownedHost(host);
  char* port = nullptr;
  if (curl_url_get(parsed.get(), CURLUPART_PORT, &port, CURLU_DEFAULT_PORT) != CURLUE_OK) {
    return makeError("URL without a port");
  }
  detail::CurlText ownedPort(port);
  return std::string(host) + ":" + port;
}

}  // namespace kv::net
