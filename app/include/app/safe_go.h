// Background tasks whose crash is logged instead of ending the process.
#pragma once

#include <functional>
#include <string>
#include <string_view>

#include "platform/task_count.h"

namespace kv::app {

inline constexpr size_t kCrashTraceLimit = 1200;

// Starts `task` detached and returns at once. An exception ends only that task; it
// is logged under `label` with a trace, and the task is not restarted.
void safeGo(std::string label, std::function<void()> task);

// As above, counted by `owner` until the task has ended and its crash entry is written, so
// whoever waits for `owner` never has the entry written after it stopped waiting.
void safeGoCounted(std::string label, std::function<void()> task, TaskCount& owner);

// The log entry for a crashed task: label, fault and a trace cut to the limit.
std::string taskCrashEntry(std::string_view label, std::string_view fault, std::string trace);

}  // namespace kv::app
