// Background tasks whose crash is logged instead of ending the process.
#pragma once

#include <functional>
#include <string>
#include <string_view>

namespace kv::app {

inline constexpr size_t kCrashTraceLimit = 1200;

// Starts `task` detached and returns at once. An exception ends only that task; it
// is logged under `label` with a trace, and the task is not restarted.
void safeGo(std::string label, std::function<void()> task);

// The log entry for a crashed task: label, fault and a trace cut to the limit.
std::string taskCrashEntry(std::string_view label, std::string_view fault, std::string trace);

}  // namespace kv::app
