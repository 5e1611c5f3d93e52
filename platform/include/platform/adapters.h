// The machine's network adapters, as the system reports them.
#pragma once

#include <array>
#include <cstdint>
#include <cstdio>
#include <string>
#include <vector>

namespace kv::platform {

// Interface types in the numbering the rest of the client reasons with.
inline constexpr std::uint32_t kIfTypeOther = 1;
inline constexpr std::uint32_t kIfTypeEthernet = 6;
inline constexpr std::uint32_t kIfTypePpp = 23;
inline constexpr std::uint32_t kIfTypeLoopback = 24;
inline constexpr std::uint32_t kIfTypeWireless = 71;
inline constexpr std::uint32_t kIfTypeTunnel = 131;

struct AdapterInfo {
  std::uint32_t Index = 0;  // the IPv4 interface index
  std::string Name;         // what the user sees, such as "xray0"; trimmed
  std::string Desc;         // the driver's description; trimmed
  std::uint32_t IfType = 0;
  bool Up = false;               // operationally up
  std::vector<std::string> IPs;  // unicast addresses in adapter order (ipv4Text / ipv6Text forms)

  bool operator==(const AdapterInfo&) const = default;
};

// Every adapter in the order the system reports them; empty when the system cannot be asked.
std::vector<AdapterInfo> enumAdapters();

// The route table shows IPv4 interfaces in exactly this form, so the two can be matched.
inline std::string ipv4Text(const std::array<std::uint8_t, 4>& bytes) {
  return std::to_string(bytes[0]) + "." + std::to_string(bytes[1]) + "." + std::to_string(bytes[2]) + "." +
         std::to_string(bytes[3]);
}

// Eight groups of four lower-case digits, never shortened.
inline std::string ipv6Text(const std::array<std::uint8_t, 16>& bytes) {
  std::string text;
  for (std::size_t i = 0; i < bytes.size(); i += 2) {
    char group[5];
    std::snprintf(group, sizeof group, "%02x%02x", bytes[i], bytes[i + 1]);
    if (i != 0) text += ':';
    text += group;
  }
  return text;
}

}  // namespace kv::platform
