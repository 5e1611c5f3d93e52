// Text seen as the bytes it is made of, for the coders that work on unsigned bytes.
#pragma once

#include <cstdint>
#include <span>
#include <string_view>

namespace kv::text {

// char, unsigned char and std::uint8_t may alias one another.
inline const std::uint8_t* asBytes(const char* text) {
  return reinterpret_cast<const std::uint8_t*>(text);  // NOLINT(cppcoreguidelines-pro-type-reinterpret-cast)
}
inline std::uint8_t* asBytes(char* text) {
  return reinterpret_cast<std::uint8_t*>(text);  // NOLINT(cppcoreguidelines-pro-type-reinterpret-cast)
}
inline std::span<const std::uint8_t> asBytes(std::string_view text) { return {asBytes(text.data()), text.size()}; }

}  // namespace kv::text
