// Who this build is.
#pragma once

#include <cstdint>

namespace kv {

inline constexpr const char* kAppName = "Kelvora节点VPN";
inline constexpr const char* kVersionName = "2.1.7";
inline constexpr std::int64_t kVersionCode = 62;
inline constexpr const char* kCoreVersion = "26.3.27";

}  // namespace kv
