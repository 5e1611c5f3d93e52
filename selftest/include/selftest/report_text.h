// How values read in the self-test report: masked ids, durations, quoted texts, the core
// check's output, the exit test's output and the default-route lines.
#pragma once

#include <chrono>
#include <cstdint>
#include <optional>
#include <string>
#include <string_view>

#include "platform/result.h"
#include "platform/routes.h"

namespace kv::selftest {

// The core check's output kept on success; a failure keeps all of it.
inline constexpr std::size_t kCoreCheckTailBytes = 400;
inline constexpr std::size_t kMaskKeptBytes = 4;
inline constexpr std::size_t kMaskShortLimit = 8;

inline constexpr const char* kDefaultRouteLabel = "  默认路由";
inline constexpr const char* kRouteAfterDropLabel = "  断开后默认路由";

// Longer than 8 bytes: its first 4 bytes, "****", its last 4; anything shorter: "***".
std::string mask(std::string_view id);

// The short unit notation: "0s", "350ms", "1.5s", "2m0.5s", "1h0m0s", "1.25µs".
std::string formatDuration(std::chrono::nanoseconds duration);

// In double quotes, with quotes, backslashes, control characters and broken UTF-8 escaped.
std::string quoteText(std::string_view text);

// An error's message, or "<nil>" for none.
std::string errorText(const std::optional<Error>& error);

// Whole seconds, rounded down.
std::int64_t wholeSeconds(std::chrono::nanoseconds duration);

// The line of the core's configuration check: verdict, a line break, the trimmed output.
std::string coreCheckLine(const std::optional<Error>& error, std::string_view output);

// The exit test's output as one line: trimmed, line feeds shown as " | ".
std::string exitTestText(std::string_view output);

// "<label>: gw=<gateway> if=<interface> metric=<metric>".
std::string defaultRouteLine(std::string_view label, const platform::DefaultRoute& route);

}  // namespace kv::selftest
