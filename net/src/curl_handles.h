// Owners for libcurl's handles, and its one-time set-up.
#pragma once

#include <curl/curl.h>

#include <memory>

namespace kv::net::detail {

// libcurl's process-wide start; safe from any thread, any number of times.
void initialiseCurlOnce();

struct CurlFree {
  void operator()(CURL* handle) const noexcept { curl_easy_cleanup(handle); }
};
using CurlHandle = std::unique_ptr<CURL, CurlFree>;

struct SlistFree {
  void operator()(curl_slist* list) const noexcept { curl_slist_free_all(list); }
};
// A header list or any other list of lines libcurl takes.
using LineList = std::unique_ptr<curl_slist, SlistFree>;

struct UrlFree {
  void operator()(CURLU* url) const noexcept { curl_url_cleanup(url); }
};
using ParsedUrl = std::unique_ptr<CURLU, UrlFree>;

struct CurlTextFree {
  void operator()(char* text) const noexcept { curl_free(text); }
};
using CurlText = std::unique_ptr<char, CurlTextFree>;

// Appends a line; false when libcurl could not, and the list is left as it was.
bool appendLine(LineList& list, const char* line);

}  // namespace kv::net::detail
