// Counts the tasks an object has started, so the object can wait until none of them runs
// before it goes: nothing a task touches is destroyed under it.
#pragma once

#include <chrono>
#include <condition_variable>
#include <functional>
#include <mutex>

namespace kv {

class TaskCount {
 public:
  // `task` counted from now until it ends, also when it ends by a fault.
  std::function<void()> track(std::function<void()> task);
  void waitIdle();
  // False when some task still ran after `limit`.
  bool waitIdleFor(std::chrono::milliseconds limit);

 private:
  std::mutex mutex_;
  std::condition_variable idle_;
  int running_ = 0;
};

}  // namespace kv
