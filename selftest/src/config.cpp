/*
 * Turns the text of selftest.json into a SelfTestConfig. decodeSelfTestConfig parses the whole
 * text with nlohmann::json, takes a bare null as all defaults, and otherwise hands each known key
 * to one of three readers. Each reader leaves its field untouched when the key is absent or null,
 * and fails on a value of the wrong type. The first failure in key order becomes the result, and
 * the two wait settings are then capped at kLongestWaitSeconds.
 */
#include "selftest/config.h"

#include <fmt/format.h>

#include <algorithm>
#include <limits>
#include <nlohmann/json.hpp>

namespace kv::selftest {
namespace {

using nlohmann::json;

std::string typeMismatch(const char* key, const char* wanted, const json& value) {
  return fmt::format("\"{}\" 应为{}，实际为 {}", key, wanted, value.type_name());
}

Result<void> readText(const json& object, const char* key, std::string& out) {
  auto found = object.find(key);
  if (found == object.end() || found->is_null()) return {};
  if (!found->is_string()) return makeError(typeMismatch(key, "文本", *found));
  out = found->get<std::string>();
  return {};
}

Result<void> readBool(const json& object, const char* key, bool& out) {
  auto found = object.find(key);
  if (found == object.end() || found->is_null()) return {};
  if (!found->is_boolean()) return makeError(typeMismatch(key, "布尔值", *found));
  out = found->get<bool>();
  return {};
}

Result<void> readInt(const json& object, const char* key, std::int64_t& out) {
  auto found = object.find(key);
  if (found == object.end() || found->is_null()) return {};
  // Unsigned numbers are checked first because nlohmann reports them as integers too;
  // 9223372036854775808 must fail here rather than wrap negative in get<std::int64_t>().
  if (found->is_number_unsigned()) {
    auto value = found->get<std::uint64_t>();
    if (value > static_cast<std::uint64_t>(std::numeric_limits<std::int64_t>::max())) {
      return makeError(fmt::format("\"{}\" 超出整数范围: {}", key, value));
    }
    out = static_cast<std::int64_t>(value);
    return {};
  }
  if (found->is_number_integer()) {
    out = found->get<std::int64_t>();
    return {};
  }
  // A fraction is refused rather than rounded: 1.5 seconds is not a whole-second setting.
  return makeError(typeMismatch(key, "整数", *found));
}

}  // namespace

Result<SelfTestConfig> decodeSelfTestConfig(std::string_view text) {
  json document;
  try {
    document = json::parse(text);
  } catch (const json::exception& error) {
    // The parser's own account says where the text broke.
    return makeError(error.what());
  }
  SelfTestConfig config;
  if (document.is_null()) return config;
  if (!document.is_object()) return makeError(fmt::format("应为 JSON 对象，实际为 {}", document.type_name()));
  // The braced list runs every reader before the loop looks at any result; the loop then returns
  // the first error in this order, so {"node_id": 1.5, "probe": 3} reports node_id.
  for (const auto& step : {readText(document, "username", config.Username), readText(document, "password", config.Password),
                    readInt(document, "node_id", config.NodeID), readBool(document, "probe", config.Probe),
                    readInt(document, "tun_seconds", config.TunSeconds),
                    readBool(document, "auto_update", config.AutoUpdate),
                    readInt(document, "kick_after", config.KickAfter)}) {
    if (!step) return step.error();
  }
  // Capped only after all reads succeed: "tun_seconds": 100000 becomes 86400. Negative values pass
  // through unchanged, and the run treats them like zero.
  config.TunSeconds = std::min(config.TunSeconds, kLongestWaitSeconds);
  config.KickAfter = std::min(config.KickAfter, kLongestWaitSeconds);
  return config;
}

}  // namespace kv::selftest
