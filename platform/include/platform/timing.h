// Time and waiting behind one seam, so a 45-second deadline can be tested in
// milliseconds and every wait can be cut short.
#pragma once

#include <chrono>
#include <condition_variable>
#include <functional>
#include <memory>
#include <mutex>
#include <vector>

namespace kv {

using Milliseconds = std::chrono::milliseconds;
using SteadyTime = std::chrono::steady_clock::time_point;

// A cancellable scope shared by the loops of one connection. Cancelling wakes
// every wait at once; a cancelled scope stays cancelled.
class CancelScope {
 public:
  void cancel();
  bool cancelled() const;
  // Blocks until `deadline` or cancellation; false when cancelled.
  bool waitUntil(SteadyTime deadline) const;

 private:
  mutable std::mutex mutex_;
  mutable std::condition_variable wake_;
  bool cancelled_ = false;
};

class Clock {
 public:
  virtual ~Clock() = default;
  virtual SteadyTime now() const = 0;
  // Sleeps for `duration` or until `scope` (if any) is cancelled; false when cancelled.
  virtual bool sleepFor(Milliseconds duration, const CancelScope* scope = nullptr) const = 0;
};

// The real clock of the process.
const Clock& realClock();

}  // namespace kv
