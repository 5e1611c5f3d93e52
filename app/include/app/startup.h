// The process entry: start-up sequence, background tasks, window, exit.
#pragma once

#include <functional>
#include <string>
#include <string_view>
#include <vector>

namespace kv::app {

inline constexpr std::string_view kSelfTestSwitch = "--selftest";

// True when any argument after the program name is exactly "--selftest".
bool hasSelfTestSwitch(int argc, const char* const* argv);

// Runs the client and returns the process exit status (0 on every normal path).
int runClient(int argc, const char* const* argv);

}  // namespace kv::app
