// A named mutex lives exactly as long as some process holds a handle to it, so a
// crashed client never leaves a stale lock behind.
#include "platform/instance_lock.h"

#include "handle.h"
#include "wide_text.h"
#include "window_class.h"

namespace kv::platform {
namespace {

class NamedMutexLock final : public InstanceLock {
 public:
  explicit NamedMutexLock(win::UniqueHandle mutex) : mutex_(std::move(mutex)) {}

  // A later start finds the window by its class and brings it forward itself: as the
  // program the user just started, it may hand the foreground on.
  void onShowRequest(std::function<void()>) override {}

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

bool showRunningInstance(std::string_view) {
  HWND window = FindWindowW(win::kWindowClass, nullptr);
  if (window == nullptr) return false;
  ShowWindow(window, IsIconic(window) ? SW_RESTORE : SW_SHOW);
  SetForegroundWindow(window);
  return true;
}

}  // namespace kv::platform
