// A machine-wide lock that lives exactly as long as the process holding it.
#pragma once

#include <functional>
#include <memory>
#include <string_view>

namespace kv::platform {

class InstanceLock {
 public:
  virtual ~InstanceLock() = default;
  // From now until the lock is released, runs `show` (on a thread of its own) each
  // time a later start asks the running instance to show itself. Systems where the
  // later start brings the window forward itself leave this empty.
  virtual void onShowRequest(std::function<void()> show) = 0;
};

enum class InstanceLockOutcome {
  Acquired,          // this process is the only holder
  HeldElsewhere,     // another live process holds it
  Unavailable,       // the lock could not be made at all (go on as the only instance)
};

struct InstanceLockResult {
  InstanceLockOutcome outcome;
  std::unique_ptr<InstanceLock> lock;  // set when Acquired; keep it alive until exit
};

InstanceLockResult acquireInstanceLock(std::string_view name);

// Asks the instance holding the lock `name` to bring its window to the front; false
// when nothing answered. The window is found by its class on Windows.
bool showRunningInstance(std::string_view name);

}  // namespace kv::platform
