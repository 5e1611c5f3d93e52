/*
 * Keeps the core's preparation state behind one mutex. beginPreparing sets busy and clears the
 * error, setCorePrep changes only the message, and markCoreFailed and markCoreReady both end busy.
 * snapshot returns a copy taken under the lock.
 */
#include "core/core_status.h"

namespace kv::core {

void CoreStatus::beginPreparing() {
  std::lock_guard lock(mutex_);
  state_.busy = true;
  state_.error.clear();
  state_.message = kCorePreparing;
}

void CoreStatus::setCorePrep(const std::string& message) {
  std::lock_guard lock(mutex_);
  state_.message = message;
}

void CoreStatus::markCoreFailed(const std::string& error) {
  std::lock_guard lock(mutex_);
  // ready is left as it was, so a failure after an earlier ready still reports ready.
  state_.busy = false;
  state_.error = error;
  state_.message = kCoreFailedMessage;
}

void CoreStatus::markCoreReady() {
  std::lock_guard lock(mutex_);
  state_.ready = true;
  state_.busy = false;
  state_.error.clear();
  state_.message = kCoreReadyMessage;
}

CoreStatusSnapshot CoreStatus::snapshot() const {
  std::lock_guard lock(mutex_);
  return state_;
}


}  // namespace kv::core
