// Runs page calls one at a time, in the order the page made them, away from the
// window's thread so a long command never freezes the window.
#pragma once

#include <condition_variable>
#include <deque>
#include <functional>
#include <memory>
#include <mutex>

namespace kv::app {

class CallQueue {
 public:
  CallQueue();
  // Stops taking work; a call already running finishes on its own.
  ~CallQueue();
  CallQueue(const CallQueue&) = delete;
  CallQueue& operator=(const CallQueue&) = delete;

  void post(std::function<void()> call);

 private:
  struct State {
    std::mutex mutex;
    std::condition_variable wake;
    std::deque<std::function<void()>> calls;
    bool stopping = false;
  };
  // Shared with the worker, which is detached: the process may end while a call runs.
  std::shared_ptr<State> state_;
};

}  // namespace kv::app
