#pragma once

#include <string_view>

namespace kv::app {

inline constexpr std::string_view kMissingPage = "<h1>UI missing</h1>";

// The page document built into the executable ("assets/ui/index.html").
std::string_view embeddedPage();

}  // namespace kv::app
