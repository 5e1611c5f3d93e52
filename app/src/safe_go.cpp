#include "app/safe_go.h"

#include <fmt/format.h>

#include <exception>
#include <thread>

#include "platform/system.h"
#include "store/log.h"

namespace kv::app {

std::string taskCrashEntry(std::string_view label, std::string_view fault, std::string trace) {
  if (trace.size() > kCrashTraceLimit) {
    trace.resize(kCrashTraceLimit);
    trace += "...";
  }
  return fmt::format("后台任务 [{}] 崩溃: {}\n{}", label, fault, trace);
}

void safeGo(std::string label, std::function<void()> task) {
  // Both are moved into the thread: nothing it runs refers to the caller's frame.
  std::thread([label = std::move(label), task = std::move(task)] {
    try {
      task();
    } catch (const std::exception& fault) {
      processLog().write(taskCrashEntry(label, fault.what(), platform::currentStackTrace()));
    } catch (...) {
      processLog().write(taskCrashEntry(label, "unknown fault", platform::currentStackTrace()));
    }
  }).detach();
}

}  // namespace kv::app
