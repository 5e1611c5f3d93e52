/*
 * Decodes a command's argument text into a JSON object and reads fields from it leniently. A
 * missing key, a wrong type or unparsable text gives an empty string, false or 0 instead of an
 * error. num accepts unsigned and signed integers, floats truncated toward zero, and strings that
 * begin with an integer.
 */
#include "bridge/payload.h"

#include <cmath>
#include <limits>

namespace kv::bridge {

CallPayload CallPayload::decode(std::string_view arguments) {
  CallPayload payload;
  if (arguments.empty()) return payload;
  // Parsing without exceptions yields a discarded value on bad text; it is not an object, so the
  // payload stays empty.
  auto parsed = nlohmann::json::parse(arguments, nullptr, /*allow_exceptions=*/false);
  if (parsed.is_object()) payload.object_ = std::move(parsed);
  return payload;
}

const nlohmann::json& CallPayload::value(const std::string& key) const {
  static const nlohmann::json kNull;
  auto it = object_.find(key);
  return it == object_.end() ? kNull : *it;
}

std::string CallPayload::str(const std::string& key) const {
  const auto& v = value(key);
  return v.is_string() ? v.get<std::string>() : std::string();
}

bool CallPayload::boolean(const std::string& key) const {
  const auto& v = value(key);
  return v.is_boolean() && v.get<bool>();
}

std::int64_t CallPayload::num(const std::string& key) const {
  const auto& v = value(key);
  if (v.is_number_unsigned()) {
    auto u = v.get<std::uint64_t>();
    // An unsigned value above INT64_MAX, for example 2^63, gives 0 rather than wrapping to a
    // negative number.
    return u <= static_cast<std::uint64_t>(std::numeric_limits<std::int64_t>::max()) ? static_cast<std::int64_t>(u) : 0;
  }
  if (v.is_number_integer()) return v.get<std::int64_t>();
  if (v.is_number_float()) {
    double d = std::trunc(v.get<double>());
    // Outside the 64-bit range there is no meaningful truncation; treat it like any other unusable value.
    constexpr double kLimit = 9223372036854775808.0;  // 2^63
    if (!std::isfinite(d) || d >= kLimit || d < -kLimit) return 0;
    return static_cast<std::int64_t>(d);
  }
  if (v.is_string()) return leadingInteger(v.get_ref<const std::string&>());
  return 0;
}

// Skips leading spaces only (not tabs), takes an optional sign, then reads digits up to the first
// non-digit; "  -42px" gives -42.
std::int64_t leadingInteger(std::string_view text) {
  size_t i = 0;
  while (i < text.size() && text[i] == ' ') ++i;
  bool negative = false;
  if (i < text.size() && (text[i] == '+' || text[i] == '-')) {
    negative = text[i] == '-';
    ++i;
  }
  size_t firstDigit = i;
  // Accumulate as a negative number so that INT64_MIN is reachable.
  std::int64_t value = 0;
  constexpr std::int64_t kMin = std::numeric_limits<std::int64_t>::min();
  for (; i < text.size() && text[i] >= '0' && text[i] <= '9'; ++i) {
    int digit = text[i] - '0';
    // Stops when value*10-digit would fall below INT64_MIN. Any overflow answers 0, not a clamped
    // value.
    if (value < (kMin + digit) / 10) return 0;
    value = value * 10 - digit;
  }
  // No digits after the sign or spaces, as in "abc" or "-", gives 0.
  if (i == firstDigit) return 0;
  if (negative) return value;
  // "9223372036854775808" reaches INT64_MIN, which has no positive counterpart, so it gives 0;
  // with a leading "-" it is returned as INT64_MIN.
  if (value == kMin) return 0;
  return -value;
}

}  // namespace kv::bridge
