// IP address texts, read the way the core reads them.
#pragma once

#include <array>
#include <cstdint>
#include <optional>
#include <string_view>

namespace kv::coreconfig {

struct IpAddress {
  std::array<std::uint8_t, 16> bytes{};  // IPv4 addresses in their IPv4-mapped form
  bool isV4Text = false;                 // written in dotted form without an IPv6 part

  // The four IPv4 octets, for IPv4 texts and IPv4-mapped IPv6 addresses alike.
  std::optional<std::array<std::uint8_t, 4>> asIPv4() const;
};

// Dotted IPv4 (no leading zeros) or IPv6 (with "::" and a trailing dotted part allowed, no
// zone). The text is taken as it is; callers trim first.
std::optional<IpAddress> parseIpAddress(std::string_view text);

// True for an IPv4 or IPv4-mapped address outside the current-network, private, loopback,
// link-local, shared (carrier-grade NAT) and multicast-or-reserved ranges. Blanks around the
// text are ignored.
bool isPublicIPv4(std::string_view candidate);

}  // namespace kv::coreconfig
