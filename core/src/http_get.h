// Small GETs for the core over the transport: no redirects, never through a proxy, own trust
// anchors.
#pragma once

#include <chrono>
#include <functional>
#include <optional>
#include <string>
#include <string_view>

#include "platform/result.h"

namespace kv::core::detail {

struct GetOptions {
  std::optional<std::chrono::milliseconds> overallLimit;
  std::optional<std::chrono::seconds> connectLimit;
  std::optional<std::chrono::seconds> stallLimit;
  std::string extraCaPem;
  bool tlsAtLeast12 = false;
  std::size_t bufferSize = 0;
  // Otherwise the body of an answer other than 200 is not read.
  bool bodyOfAnyStatus = false;
  // Called with each piece of a 200 answer's body and the announced length (-1
  // when none); returning false aborts.
  std::function<bool(std::string_view piece, long long announced)> onBody;
};

struct GetOutcome {
  long status = 0;
  bool bodyStarted = false;  // a 200 answer's headers arrived
  std::string transportError;  // empty on success
};

GetOutcome httpGet(const std::string& url, const GetOptions& options);

}  // namespace kv::core::detail
