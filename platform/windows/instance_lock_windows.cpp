// A named mutex lives exactly as long as some process holds a handle to it, so a
// crashed client never leaves a stale lock behind.
#include "platform/instance_lock.h"

#include "handle.h"
#include "wide_text.h"

namespace kv::platform {
namespace {

class NamedMutexLock final : public InstanceLock {
 public:
  explicit NamedMutexLock(win::UniqueHandle mutex) : mutex_(std::move(mutex)) {}

 private:
  win::UniqueHandle mutex_;
};

}  // namespace

InstanceLockResult acquireInstanceLock(std::string_view name) {
  const std::wstring wideName = win::toWide(name);
  if (wideName.empty()) return {InstanceLockOutcome::Unavailable, nullptr};
  // Not inheritable: a child such as the proxy core must not keep the lock alive.
  win::UniqueHandle existing(OpenMutexW(SYNCHRONIZE, FALSE, wideName.c_str()));
  if (existing) return {InstanceLockOutcome::HeldElsewhere, nullptr};
  win::UniqueHandle created(CreateMutexW(nullptr, FALSE, wideName.c_str()));
  if (!created) return {InstanceLockOutcome::Unavailable, nullptr};
  // Made by another instance between our look and our creation.
  if (GetLastError() == ERROR_ALREADY_EXISTS) return {InstanceLockOutcome::HeldElsewhere, nullptr};
  return {InstanceLockOutcome::Acquired, std::make_unique<NamedMutexLock>(std::move(created))};
}

}  // namespace kv::platform
