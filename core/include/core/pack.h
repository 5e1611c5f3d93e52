// What the client relies on from the proxy core executable and its pack.
#pragma once

#include <array>
#include <string_view>

namespace kv::core {

#ifdef _WIN32
inline constexpr std::string_view kCoreExeName = "xray.exe";
inline constexpr std::array<std::string_view, 4> kPackFiles = {"xray.exe", "wintun.dll", "geoip.dat",
                                                               "geosite.dat"};
inline constexpr std::string_view kCorePackPath = "/downloads/core-win.zip";
#else
inline constexpr std::string_view kCoreExeName = "xray";
inline constexpr std::array<std::string_view, 3> kPackFiles = {"xray", "geoip.dat", "geosite.dat"};
inline constexpr std::string_view kCorePackPath = "/downloads/core-linux.zip";
#endif

inline constexpr std::string_view kConsoleFileName = "xray-console.log";
inline constexpr std::string_view kConfigFileName = "config.json";
// Lower-cased console text holding this word means the core is ready.
inline constexpr std::string_view kReadyWord = "started";
inline constexpr std::string_view kMetricsUrlFormat = "http://127.0.0.1:{}/debug/vars";

}  // namespace kv::core
