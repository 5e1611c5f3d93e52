/*
 * Checks the waiting primitives: a CancelScope whose cancel() ends every pending wait early and
 * keeps later waits from blocking, the real clock's sleepFor with and without a scope, and a test
 * FastClock that scales product durations down. A wait returns true when it reached its deadline
 * and false when cancelled. Futures bounded by kHangGuard turn a wait that never wakes into a
 * failure instead of a hung test.
 */
#include <gtest/gtest.h>

#include <future>
#include <thread>

#include "../../support/fake_clocks.h"
#include "platform/timing.h"

namespace kv {
namespace {

// A generous bound that only catches a wait that never wakes; it measures nothing.
constexpr auto kHangGuard = std::chrono::seconds(20);

TEST(CancelScopeTest, CancellingWakesEveryWaiterAtOnceAndStaysCancelled) {
  CancelScope scope;
  auto far = std::chrono::steady_clock::now() + std::chrono::hours(1);
  auto first = std::async(std::launch::async, [&] { return scope.waitUntil(far); });
  auto second = std::async(std::launch::async, [&] { return realClock().sleepFor(std::chrono::hours(1), &scope); });
  // The async waits may or may not have begun by now; either way both must return false, so the
  // race between starting and cancelling does not matter.
  scope.cancel();
  ASSERT_EQ(first.wait_for(kHangGuard), std::future_status::ready);
  ASSERT_EQ(second.wait_for(kHangGuard), std::future_status::ready);
  EXPECT_FALSE(first.get());
  EXPECT_FALSE(second.get());
  EXPECT_TRUE(scope.cancelled());
  // A wait begun after cancellation returns false at once rather than sleeping the hour.
  EXPECT_FALSE(scope.waitUntil(far));
}

TEST(CancelScopeTest, AnUncancelledWaitRunsToItsDeadline) {
  CancelScope scope;
  EXPECT_TRUE(scope.waitUntil(std::chrono::steady_clock::now() + std::chrono::milliseconds(5)));
  EXPECT_TRUE(realClock().sleepFor(std::chrono::milliseconds(1)));
}

TEST(FastClockTest, ProductDurationsPassFaster) {
  test::FastClock clock(1000);
  auto start = clock.now();
  // 45 product seconds: a blink in real time.
  auto sleeper = std::async(std::launch::async, [&] { return clock.sleepFor(std::chrono::seconds(45)); });
  ASSERT_EQ(sleeper.wait_for(kHangGuard), std::future_status::ready);
  EXPECT_TRUE(sleeper.get());
  // now() counts product time, so it must have moved by the full 45 seconds slept even though
  // little real time passed.
  EXPECT_GE(clock.now() - start, std::chrono::seconds(45));
}

}  // namespace
}  // namespace kv
