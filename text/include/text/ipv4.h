// Dotted-quad IPv4 literals. Readers disagree on the edges ("010" is octal to some, "+1" a
// number to others), so each caller states which texts it takes.
#pragma once

#include <array>
#include <cstdint>
#include <optional>
#include <string_view>

namespace kv::text {

struct IPv4Policy {
  // "01.2.3.4" and "000255": any number of digits as long as the value fits an octet.
  // Without it an octet is 1 to 3 digits and only "0" itself may start with a zero.
  bool leadingZeros = false;
  // "+1.2.3.4" and "-0.1.2.3": a sign before an octet, the value still 0 to 255.
  bool signs = false;
};

// The canonical form only: what every resolver and the core read alike.
inline constexpr IPv4Policy kCanonicalIPv4{};
// Every text a tolerant number reader would take as four octets.
inline constexpr IPv4Policy kLenientIPv4{.leadingZeros = true, .signs = true};

// The four octets of exactly four dot-separated decimal fields, nothing before or after
// (callers trim first when they mean to).
std::optional<std::array<std::uint8_t, 4>> parseIPv4(std::string_view text, IPv4Policy policy);

}  // namespace kv::text
