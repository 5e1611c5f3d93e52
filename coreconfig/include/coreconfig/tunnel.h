// Fixed values of the tunnel that the core's TUN inbound, its DNS and the system routing
// setup must agree on.
#pragma once

#include <string_view>

namespace kv::coreconfig::tunnel {

inline constexpr std::string_view kAdapterName = "xray0";
inline constexpr std::string_view kAdapterDescription = "KelvoraVPN";
inline constexpr std::string_view kAdapterAddress = "26.26.26.1";
inline constexpr std::string_view kAdapterNetmask = "255.255.255.252";
inline constexpr std::string_view kAdapterCidr = "26.26.26.1/30";
inline constexpr int kMtu = 1500;
inline constexpr int kUserLevel = 8;

inline constexpr std::string_view kPlainResolverPrimary = "223.5.5.5";
inline constexpr std::string_view kPlainResolverSecondary = "119.29.29.29";
inline constexpr std::string_view kDohResolver = "1.1.1.1";

inline constexpr std::string_view kLoopbackAddress = "127.0.0.1";

}  // namespace kv::coreconfig::tunnel
