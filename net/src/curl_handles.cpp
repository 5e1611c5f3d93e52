#include "curl_handles.h"

#include <mutex>

namespace kv::net::detail {

void initialiseCurlOnce() {
  static std::once_flag once;
  std::call_once(once, [] { curl_global_init(CURL_GLOBAL_DEFAULT); });
}

bool appendLine(LineList& list, const char* line) {
  curl_slist* grown = curl_slist_append(list.get(), line);
  if (grown == nullptr) return false;
  // The list grew in place: the old head is now part of it.
  (void)list.release();
  list.reset(grown);
  return true;
}

}  // namespace kv::net::detail
