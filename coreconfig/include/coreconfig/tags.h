// Inbound and outbound tags of the document. The metrics endpoint reports traffic under the
// outbound tags, so readers of those counters use the same names.
#pragma once

#include <string_view>

namespace kv::coreconfig::tags {

inline constexpr std::string_view kTunInbound = "tun";
inline constexpr std::string_view kProbeInbound = "probe";

inline constexpr std::string_view kProxy = "proxy";
inline constexpr std::string_view kDirect = "direct";
inline constexpr std::string_view kBlock = "block";
inline constexpr std::string_view kDnsOut = "dns-out";

}  // namespace kv::coreconfig::tags
