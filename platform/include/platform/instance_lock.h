// A machine-wide lock that lives exactly as long as the process holding it.
#pragma once

#include <memory>
#include <string_view>

namespace kv::platform {

class InstanceLock {
 public:
  virtual ~InstanceLock() = default;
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

}  // namespace kv::platform
