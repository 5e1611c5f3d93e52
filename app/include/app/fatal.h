// The last-resort message when the window cannot be had.
#pragma once

#include <string>

namespace kv::app {

// Standard error first, then a modal box that needs no window; returns once closed.
void showFatal(const std::string& message);

}  // namespace kv::app
