// The executable names whose own connections must never enter the tunnel.
#pragma once

#include <string>
#include <string_view>
#include <vector>

namespace kv::coreconfig {

#ifdef _WIN32
inline constexpr std::string_view kCoreExecutableName = "xray.exe";
#else
inline constexpr std::string_view kCoreExecutableName = "xray";
#endif

// The file name of the running executable (its path is passed in, folder and all; an empty
// path means it could not be found and leaves it out), then the core's.
std::vector<std::string> selfProcessNames(std::string_view runningExecutablePath);

}  // namespace kv::coreconfig
