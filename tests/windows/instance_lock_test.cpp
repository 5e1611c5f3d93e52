#include "platform/instance_lock.h"

#include <gtest/gtest.h>

#include <string>

#include "helpers/child_support.h"
#include "window_class.h"

namespace kv::platform {
namespace {

std::string uniqueName(const std::string& stem) {
  return "Global\\kv-test-" + stem + "-" + std::to_string(GetCurrentProcessId());
}

TEST(WindowsInstanceLock, ASecondAcquireIsRefusedUntilTheFirstLockGoes) {
  const std::string name = uniqueName("lock");
  auto first = acquireInstanceLock(name);
  ASSERT_EQ(first.outcome, InstanceLockOutcome::Acquired);
  ASSERT_TRUE(first.lock);

  auto second = acquireInstanceLock(name);
  EXPECT_EQ(second.outcome, InstanceLockOutcome::HeldElsewhere);
  EXPECT_FALSE(second.lock);

  first.lock.reset();
  auto third = acquireInstanceLock(name);
  EXPECT_EQ(third.outcome, InstanceLockOutcome::Acquired);
}

TEST(WindowsInstanceLock, ANameThatCannotBeMadeLeavesUsTheOnlyInstance) {
  // Neither text is a name the system can make a mutex under.
  for (const std::string& name : {std::string("bad\xff utf-8"), std::string("NoSuchNamespace\\kv-test")}) {
    auto result = acquireInstanceLock(name);
    EXPECT_EQ(result.outcome, InstanceLockOutcome::Unavailable) << name;
    EXPECT_FALSE(result.lock);
  }
}

TEST(WindowsInstanceLock, ASecondStartRestoresTheRunningWindowFoundByItsClass) {
  EXPECT_FALSE(showRunningInstance(uniqueName("show"))) << "no window of the class exists yet";

  // The window tests of this process may have registered the class already, with the real
  // window's procedure, which refuses a window made without its creation data. This stand-in
  // registers the class afresh and takes it away again, so a later real window registers its own.
  WNDCLASSEXW windowClass{};
  windowClass.cbSize = sizeof(windowClass);
  windowClass.lpfnWndProc = DefWindowProcW;
  windowClass.hInstance = GetModuleHandleW(nullptr);
  windowClass.lpszClassName = win::kWindowClass;
  UnregisterClassW(win::kWindowClass, windowClass.hInstance);
  ASSERT_NE(RegisterClassExW(&windowClass), 0);
  HWND window = CreateWindowExW(0, win::kWindowClass, L"kv test", WS_OVERLAPPEDWINDOW, 0, 0, 200, 100, nullptr, nullptr,
                                windowClass.hInstance, nullptr);
  ASSERT_NE(window, nullptr);
  ShowWindow(window, SW_SHOWMINIMIZED);
  ASSERT_TRUE(IsIconic(window));

  EXPECT_TRUE(showRunningInstance(uniqueName("show")));
  EXPECT_FALSE(IsIconic(window));
  EXPECT_TRUE(IsWindowVisible(window));
  DestroyWindow(window);
  UnregisterClassW(win::kWindowClass, windowClass.hInstance);
}

}  // namespace
}  // namespace kv::platform
