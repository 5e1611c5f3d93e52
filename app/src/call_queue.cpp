/*
 * Runs posted calls in order on one detached worker thread per queue; the worker and the queue
 * share State through a shared_ptr, so the state outlives the queue while a call runs.
 */
#include "app/call_queue.h"

#include <thread>

namespace kv::app {

CallQueue::CallQueue() : state_(std::make_shared<State>()) {
  std::thread([state = state_] {
    for (;;) {
      std::function<void()> call;
      {
        std::unique_lock lock(state->mutex);
        state->wake.wait(lock, [&] { return state->stopping || !state->calls.empty(); });
        // The queue is found empty here only once stopping is set, because the destructor clears
        // the deque; the worker then ends.
        if (state->calls.empty()) return;
        call = std::move(state->calls.front());
        state->calls.pop_front();
      }
      call();
    }
  }).detach();
}

CallQueue::~CallQueue() {
  std::lock_guard lock(state_->mutex);
  state_->stopping = true;
  state_->calls.clear();
  state_->wake.notify_all();
}

void CallQueue::post(std::function<void()> call) {
  std::lock_guard lock(state_->mutex);
  if (state_->stopping) return;
  state_->calls.push_back(std::move(call));
  state_->wake.notify_one();
}

}  // namespace kv::app
