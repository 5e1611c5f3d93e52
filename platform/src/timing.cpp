/*
 * A CancelScope is a flag under a mutex whose condition variable wakes timed waits on cancel. The
 * real clock sleeps by waiting on a scope, so a cancel ends its sleep early.
 */
#include "platform/timing.h"

namespace kv {

void CancelScope::cancel() {
  std::lock_guard lock(mutex_);
  cancelled_ = true;
  wake_.notify_all();
}

bool CancelScope::cancelled() const {
  std::lock_guard lock(mutex_);
  return cancelled_;
}

bool CancelScope::waitUntil(SteadyTime deadline) const {
  std::unique_lock lock(mutex_);
  // True when the deadline passes uncancelled. False once cancelled, including a cancel made
  // before the call.
  return !wake_.wait_until(lock, deadline, [this] { return cancelled_; });
}

namespace {

class RealClock final : public Clock {
 public:
  SteadyTime now() const override { return std::chrono::steady_clock::now(); }
  bool sleepFor(Milliseconds duration, const CancelScope* scope) const override {
    auto deadline = now() + duration;
    if (scope != nullptr) return scope->waitUntil(deadline);
    // Without a scope there is nothing that could cut the sleep short.
    CancelScope never;
    return never.waitUntil(deadline);
  }
};

}  // namespace

const Clock& realClock() {
  static const RealClock clock;
  return clock;
}

}  // namespace kv
