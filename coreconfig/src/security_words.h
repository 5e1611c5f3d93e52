// The node's words for its security layer and the core's words for the layers it builds.
#pragma once

#include <string_view>

namespace kv::coreconfig::security_words {

inline constexpr std::string_view kNone = "none";
inline constexpr std::string_view kTls = "tls";
inline constexpr std::string_view kXtls = "xtls";  // an older name the core now knows as tls
inline constexpr std::string_view kReality = "reality";

}  // namespace kv::coreconfig::security_words
