// Bytes as lowercase hexadecimal digits, two per byte, and back.
#pragma once

#include <cstdint>
#include <optional>
#include <span>
#include <string>
#include <string_view>

namespace kv::text {

std::string hexEncode(std::span<const std::uint8_t> bytes);
std::string hexEncode(std::string_view bytes);

// The bytes of an even number of lowercase hex digits; anything else (uppercase included:
// every text this reads was written by hexEncode) is no hex text.
std::optional<std::string> hexDecode(std::string_view text);

}  // namespace kv::text
