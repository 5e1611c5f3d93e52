/*
 * Reads typed values out of the node description, each with a fallback. findValue is the shared
 * lookup and treats a non-object node and a missing key alike as absent. nodeStr, nodeInt and
 * nodeBool accept only certain JSON types and fall back on anything else. nodeInt sends text to
 * parseDecimal and floats to truncateNumber, so out-of-range values fall back instead of wrapping.
 */
#include <charconv>
#include <cmath>
#include <cstdint>
#include <limits>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "coreconfig/node_config.h"
#include "text/trim.h"

namespace kv::coreconfig {
namespace {

const nodeConfig* findValue(const nodeConfig& node, std::string_view key) {
  if (!node.is_object()) return nullptr;
  const auto it = node.find(key);
  return it == node.end() ? nullptr : &*it;
}

// A signed decimal integer and nothing else: an optional sign, then digits only.
std::optional<std::int64_t> parseDecimal(std::string_view text) {
  std::string_view unsignedPart = text;
  if (!unsignedPart.empty() && (unsignedPart.front() == '+' || unsignedPart.front() == '-')) {
    unsignedPart.remove_prefix(1);
  }
  if (unsignedPart.empty() || unsignedPart.front() < '0' || unsignedPart.front() > '9') {
    return std::nullopt;
  }
  // from_chars takes a minus sign but not a plus sign.
  const std::string_view parsed = text.front() == '+' ? unsignedPart : text;
  std::int64_t value = 0;
  const auto [end, error] = std::from_chars(parsed.data(), parsed.data() + parsed.size(), value);
  // Examples: "+42" gives 42 and "-7" gives -7. "+-5", " 5" and "12abc" are refused, and a value
  // beyond 64 bits is refused through from_chars's range error.
  if (error != std::errc{} || end != parsed.data() + parsed.size()) return std::nullopt;
  return value;
}

// Truncation toward zero of a number that fits; NaN, infinities and values beyond 64 bits
// have no integer meaning and would be undefined to convert.
std::optional<std::int64_t> truncateNumber(double number) {
  // 2^63 is exact as a double, and -2^63 is the int64 minimum, so the lower bound is inclusive and
  // the upper bound exclusive. 3.9 gives 3 and -3.9 gives -3.
  constexpr double kTwoTo63 = 9223372036854775808.0;
  if (!std::isfinite(number) || number < -kTwoTo63 || number >= kTwoTo63) return std::nullopt;
  return static_cast<std::int64_t>(number);
}

}  // namespace

std::string nodeStr(const nodeConfig& node, std::string_view key, std::string_view fallback) {
  const nodeConfig* value = findValue(node, key);
  if (value == nullptr || !value->is_string()) return std::string(fallback);
  const std::string_view trimmed = text::trimUnicodeSpace(value->get_ref<const std::string&>());
  return trimmed.empty() ? std::string(fallback) : std::string(trimmed);
}

std::int64_t nodeInt(const nodeConfig& node, std::string_view key, std::int64_t fallback) {
  const nodeConfig* value = findValue(node, key);
  if (value == nullptr) return fallback;
  std::optional<std::int64_t> result;
  // The library's is_number_integer is also true for unsigned values, so the unsigned case must
  // come first. A value above the int64 maximum falls back.
  if (value->is_number_unsigned()) {
    const auto number = value->get<std::uint64_t>();
    if (number <= static_cast<std::uint64_t>(std::numeric_limits<std::int64_t>::max())) {
      result = static_cast<std::int64_t>(number);
    }
  } else if (value->is_number_integer()) {
    result = value->get<std::int64_t>();
  } else if (value->is_number_float()) {
    result = truncateNumber(value->get<double>());
  } else if (value->is_string()) {
    result = parseDecimal(value->get_ref<const std::string&>());
  }
  return result.value_or(fallback);
}

bool nodeBool(const nodeConfig& node, std::string_view key) {
  const nodeConfig* value = findValue(node, key);
  // The text "true" and the number 1 both give false.
  return value != nullptr && value->is_boolean() && value->get<bool>();
}

Json toAnySlice(const std::vector<std::string>& items) {
  Json list = Json::array();
  for (const std::string& item : items) {
    if (!text::trimUnicodeSpace(item).empty()) list.push_back(item);
  }
  return list;
}

}  // namespace kv::coreconfig
