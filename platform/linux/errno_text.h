// The system's text for an error number. strerror shares one buffer between threads, and
// the platform calls run on many threads at once.
#pragma once

#include <cstring>
#include <string>

namespace kv::platform {

inline std::string errnoText(int error) {
  char buffer[256];
  // The GNU form: it returns the text, in `buffer` or in static storage.
  return ::strerror_r(error, buffer, sizeof buffer);
}

}  // namespace kv::platform
