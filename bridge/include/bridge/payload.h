// The decoded arguments of one page call, read with forgiving coercions: a
// missing or mistyped argument becomes "", false or 0 and the operation decides.
#pragma once

#include <cstdint>
#include <nlohmann/json.hpp>
#include <string>
#include <string_view>

namespace kv::bridge {

class CallPayload {
 public:
  // Anything but a JSON object (empty text, invalid JSON, a list) is an empty map.
  static CallPayload decode(std::string_view arguments);

  std::string str(const std::string& key) const;
  bool boolean(const std::string& key) const;
  std::int64_t num(const std::string& key) const;
  // The raw value, null when missing.
  const nlohmann::json& value(const std::string& key) const;

 private:
  nlohmann::json object_ = nlohmann::json::object();
};

// Reads a decimal integer from the start of `text`: leading spaces, an optional
// sign, then digits up to the first other character. 0 without digits or on overflow.
std::int64_t leadingInteger(std::string_view text);

}  // namespace kv::bridge
