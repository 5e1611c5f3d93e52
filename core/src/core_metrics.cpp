// The core's metrics endpoint: whether it answers (one sign of readiness) and the
// traffic counters it reports.
#include "core/core_manager.h"

#include <fmt/format.h>

#include <cstdint>
#include <nlohmann/json.hpp>

#include "core/pack.h"
#include "http_get.h"

namespace kv::core {

// Port 0 means no metrics port was set; the empty URL makes metricsReady answer false and
// readCounters fail.
std::string CoreManager::metricsURL() const {
  int port = metricsPort();
  return port == 0 ? std::string() : fmt::format(kMetricsUrlFormat, port);
}

bool CoreManager::metricsReady() const {
  std::string url = metricsURL();
  if (url.empty()) return false;
  detail::GetOptions options;
  options.overallLimit = kMetricsReadyLimit;
  // The body is taken and dropped: readiness needs only a 200 answer with no transport error
  // within kMetricsReadyLimit.
  options.onBody = [](std::string_view, long long) { return true; };
  auto outcome = detail::httpGet(url, options);
  return outcome.transportError.empty() && outcome.status == 200;
}

Result<TrafficCounters> CoreManager::readCounters() const {
  std::string url = metricsURL();
  if (url.empty()) return makeError("内核未启动");
  std::string body;
  detail::GetOptions options;
  options.overallLimit = kCountersLimit;
  // A non-200 body is read too and goes to the parser, which fails on a body that is not JSON.
  options.bodyOfAnyStatus = true;
  options.onBody = [&body](std::string_view piece, long long) {
    body.append(piece);
    return true;
  };
  auto outcome = detail::httpGet(url, options);
  if (!outcome.transportError.empty()) return makeError(outcome.transportError);
  return countersFromMetrics(body);
}

Result<TrafficCounters> countersFromMetrics(std::string_view body) {
  try {
    auto document = nlohmann::json::parse(body);
    TrafficCounters counters;
    const auto* proxy = &document;
    for (const char* key : {"stats", "outbound", "proxy"}) {
      // A missing level of stats.outbound.proxy is not an error; it yields counters as
      // constructed.
      if (!proxy->is_object() || !proxy->contains(key)) return counters;
      proxy = &(*proxy)[key];
    }
    // Only whole numbers that fit: converting a fraction or a huge number would be undefined.
    for (auto [key, field] : {std::pair{"uplink", &counters.uplink}, std::pair{"downlink", &counters.downlink}}) {
      // A missing uplink or downlink leaves only that field untouched.
      if (!proxy->is_object() || !proxy->contains(key)) continue;
      const auto& value = proxy->at(key);
      // A signed 42 or -5 is accepted. An unsigned 2^63 is above INT64_MAX, and 1.5 is not an
      // integer, so both are rejected.
      if (value.is_number_integer() && !(value.is_number_unsigned() && value.get<std::uint64_t>() > INT64_MAX)) {
        *field = value.get<std::int64_t>();
      } else {
        return makeError(std::string("metrics: ") + key + " is not a counter");
      }
    }
    return counters;
  } catch (const nlohmann::json::exception& error) {
    // Parse and access errors become an error result carrying the library's message.
    return makeError(error.what());
  }
}

}  // namespace kv::core
