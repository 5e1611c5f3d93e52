// Base64 with the standard alphabet (RFC 4648, "+" and "/") and "=" padding.
#pragma once

#include <cstddef>
#include <cstdint>
#include <optional>
#include <span>
#include <string>
#include <string_view>

namespace kv::text {

std::string base64Encode(std::span<const std::uint8_t> bytes);
std::string base64Encode(std::string_view bytes);

// Why a text is no base64, with the first offending byte where there is one, so callers can
// word their own message.
struct Base64Fault {
  enum class Kind {
    Length,     // not a multiple of four characters
    TooLong,    // beyond what the decoder takes in one piece
    Character,  // a byte outside the alphabet, or padding before the last two places
    Malformed,  // refused by the decoder itself
  };
  Kind kind = Kind::Malformed;
  std::size_t at = 0;  // the offending byte, for Kind::Character
};

struct Base64Decoded {
  std::string bytes;
  std::optional<Base64Fault> fault;

  explicit operator bool() const { return !fault; }
};

// Strict: the length is a multiple of four, nothing outside the alphabet (no white space, no
// line breaks), "=" only as the last one or two characters. Non-zero bits under the padding
// are tolerated, as every decoder we talk to tolerates them.
Base64Decoded base64Decode(std::string_view text);

}  // namespace kv::text
