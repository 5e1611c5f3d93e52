/*
 * Wraps background tasks so that an escaped exception is written to the process log with a trimmed
 * stack trace instead of ending the process; the counted form also registers the thread with a
 * TaskCount.
 */
#include "app/safe_go.h"

#include <fmt/format.h>

#include <exception>
#include <thread>

#include "platform/system.h"
#include "store/log.h"

namespace kv::app {

std::string taskCrashEntry(std::string_view label, std::string_view fault, std::string trace) {
  // A 1,500-character trace keeps its first 1,200 characters plus "...", 1,203 in all; a trace
  // exactly at the limit is kept whole.
  if (trace.size() > kCrashTraceLimit) {
    trace.resize(kCrashTraceLimit);
    trace += "...";
  }
  return fmt::format("后台任务 [{}] 崩溃: {}\n{}", label, fault, trace);
}

namespace {

// Both are moved in: nothing it runs refers to the caller's frame.
std::function<void()> guarded(std::string label, std::function<void()> task) {
  return [label = std::move(label), task = std::move(task)] {
    try {
      task();
    } catch (const std::exception& fault) {
      processLog().write(taskCrashEntry(label, fault.what(), platform::currentStackTrace()));
    } catch (...) {
      processLog().write(taskCrashEntry(label, "unknown fault", platform::currentStackTrace()));
    }
  };
}

}  // namespace

void safeGo(std::string label, std::function<void()> task) {
  std::thread(guarded(std::move(label), std::move(task))).detach();
}

void safeGoCounted(std::string label, std::function<void()> task, TaskCount& owner) {
  // track wraps the guarded task, so the count also covers the writing of the crash entry.
  std::thread(owner.track(guarded(std::move(label), std::move(task)))).detach();
}

}  // namespace kv::app
