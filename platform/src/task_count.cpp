/*
 * Counts tasks in flight. track raises the count at once and wraps the task so the count drops
 * when it ends, even by exception, and waiters wake at zero.
 */
#include "platform/task_count.h"

#include <utility>

namespace kv {

std::function<void()> TaskCount::track(std::function<void()> task) {
  {
    std::lock_guard lock(mutex_);
    ++running_;
  }
  // The wrapper holds this, so the TaskCount must outlive every wrapped task.
  return [this, task = std::move(task)] {
    struct Done {
      TaskCount* count;
      ~Done() {
        std::lock_guard lock(count->mutex_);
        if (--count->running_ == 0) count->idle_.notify_all();
      }
    } done{this};
    task();
  };
}

void TaskCount::waitIdle() {
  std::unique_lock lock(mutex_);
  idle_.wait(lock, [this] { return running_ == 0; });
}

bool TaskCount::waitIdleFor(std::chrono::milliseconds limit) {
  std::unique_lock lock(mutex_);
  return idle_.wait_for(lock, limit, [this] { return running_ == 0; });
}

}  // namespace kv
