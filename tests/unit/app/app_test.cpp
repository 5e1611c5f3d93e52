/*
 * Checks the app layer's process plumbing. Covered are the scan of argv for the self-test switch,
 * the log entry written when a background task throws, counted background tasks that log a crash
 * and let others run, a queue that runs posted calls one at a time on another thread, and the
 * page-call dispatcher. The dispatcher answers read-only calls while a command is still running
 * and keeps commands in order. The page-call test holds the first command on a promise so that
 * this ordering can be observed.
 */
#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include <atomic>
#include <chrono>
#include <condition_variable>
#include <future>
#include <stdexcept>
#include <thread>

#include "../../support/temp_dir.h"
#include "app/call_queue.h"
#include "app/page_calls.h"
#include "app/safe_go.h"
#include "app/startup.h"
#include "store/log.h"
#include "store/paths.h"

namespace kv::app {
namespace {

using ::testing::HasSubstr;

// Only an argument equal to --selftest, case included, counts, and it may appear anywhere after
// argv[0]; a suffix, padding or the program name itself does not count.
TEST(SelfTestSwitchTest, OnlyTheExactArgumentAfterTheProgramNameCounts) {
  struct Case {
    std::vector<const char*> argv;
    bool expected;
  };
  const Case cases[] = {
      {{"KelvoraVPN"}, false},
      {{"KelvoraVPN", "--selftest"}, true},
      {{"KelvoraVPN", "-x", "--selftest", "y"}, true},
      {{"KelvoraVPN", "--SELFTEST"}, false},
      {{"KelvoraVPN", "--selftest=1"}, false},
      {{"KelvoraVPN", " --selftest"}, false},
      {{"--selftest"}, false},  // the program name itself is not an argument
  };
  for (const auto& c : cases) {
    EXPECT_EQ(hasSelfTestSwitch(static_cast<int>(c.argv.size()), c.argv.data()), c.expected)
        << ::testing::PrintToString(c.argv);
  }
}

// A trace up to 1200 bytes is kept whole: exactly 1200 gets no ellipsis, while 1300 is cut to 1200
// and "..." is appended.
TEST(TaskCrashEntryTest, TraceIsCutTo1200BytesFollowedByAnEllipsis) {
  EXPECT_EQ(taskCrashEntry("心跳", "boom", "short trace"), "后台任务 [心跳] 崩溃: boom\nshort trace");
  std::string entry = taskCrashEntry("心跳", "boom", std::string(1300, 't'));
  EXPECT_EQ(entry, "后台任务 [心跳] 崩溃: boom\n" + std::string(1200, 't') + "...");
  EXPECT_EQ(taskCrashEntry("x", "y", std::string(1200, 't')), "后台任务 [x] 崩溃: y\n" + std::string(1200, 't'));
}

TEST(SafeGoTest, ACrashIsLoggedWithItsLabelAndOtherTasksCarryOn) {
  // The owner's count covers the crash entry too: once idle, the entry is there and no task
  // touches the log any more.
  TaskCount owner;
  std::atomic<bool> survived = false;
  // Both tasks count on the same owner; the first throws, and the second must still run.
  safeGoCounted("测试任务", [] { throw std::runtime_error("exploded"); }, owner);
  safeGoCounted("另一个", [&survived] { survived = true; }, owner);
  ASSERT_TRUE(owner.waitIdleFor(std::chrono::seconds(10)));
  EXPECT_TRUE(survived);
  // The entry shows the label in brackets, then the exception text, and ends with a newline, in
  // the process-wide log.
  EXPECT_THAT(test::readFile(processLog().path()), HasSubstr("后台任务 [测试任务] 崩溃: exploded\n"));
}

TEST(CallQueueTest, RunsCallsOneAtATimeInOrderOffTheCallersThread) {
  CallQueue queue;
  std::mutex mutex;
  std::condition_variable done;
  std::vector<int> order;
  int running = 0;
  int maxRunning = 0;
  auto caller = std::this_thread::get_id();
  bool offCaller = true;
  // Fifty calls each record how many calls are running and whether they run off the posting
  // thread; the yield widens the window in which an overlapping call would push maxRunning above
  // 1.
  for (int i = 0; i < 50; ++i) {
    queue.post([&, i] {
      {
        std::lock_guard lock(mutex);
        maxRunning = std::max(maxRunning, ++running);
        offCaller = offCaller && std::this_thread::get_id() != caller;
      }
      std::this_thread::yield();
      std::lock_guard lock(mutex);
      --running;
      order.push_back(i);
      done.notify_all();
    });
  }
  std::unique_lock lock(mutex);
  // The predicate guards against spurious wakeups, and the ten-second limit fails the test instead
  // of hanging it.
  ASSERT_TRUE(done.wait_for(lock, std::chrono::seconds(10), [&] { return order.size() == 50; }));
  for (int i = 0; i < 50; ++i) EXPECT_EQ(order[static_cast<size_t>(i)], i);
  EXPECT_EQ(maxRunning, 1);
  EXPECT_TRUE(offCaller);
}

TEST(PageCallsTest, ReadOnlyCallsAreAnsweredWhileACommandRunsAndCommandsKeepTheirOrder) {
  std::promise<void> release;
  std::shared_future<void> released = release.get_future().share();
  std::mutex mutex;
  std::vector<std::string> commandsRun;
  // The handler blocks connect until release is set and records only command methods, in the order
  // they actually run.
  PageCalls calls([&](const std::string& method, const std::string& arguments) {
    if (method == "connect") released.wait();
    if (!isReadOnlyCall(method)) {
      std::lock_guard lock(mutex);
      commandsRun.push_back(method + arguments);
    }
    return method + ":" + arguments;
  });
  std::vector<std::promise<std::string>> replies(5);
  auto replyTo = [&](std::size_t index) {
    return [&replies, index](std::string envelope) { replies[index].set_value(std::move(envelope)); };
  };
  calls.serve("connect", "1", replyTo(0));
  calls.serve("setRules", "2", replyTo(1));
  // Indices 2, 3 and 4 are status, logs and appInfo, all read-only.
  for (std::size_t i = 2; i < replies.size(); ++i) calls.serve(i == 2 ? "status" : i == 3 ? "logs" : "appInfo", "", replyTo(i));

  // Every read-only call is answered although "connect" has not ended.
  for (std::size_t i = 2; i < replies.size(); ++i) {
    ASSERT_EQ(replies[i].get_future().wait_for(std::chrono::seconds(10)), std::future_status::ready) << i;
  }
  // setRules must still be waiting behind the blocked connect; no reply within 50 ms is taken to
  // mean it has not overtaken connect.
  auto second = replies[1].get_future();
  EXPECT_EQ(second.wait_for(std::chrono::milliseconds(50)), std::future_status::timeout)
      << "a command overtook the one before it";
  release.set_value();
  EXPECT_EQ(replies[0].get_future().get(), "connect:1");
  EXPECT_EQ(second.get(), "setRules:2");
  std::lock_guard lock(mutex);
  EXPECT_EQ(commandsRun, (std::vector<std::string>{"connect1", "setRules2"}));
}

TEST(PageCallsTest, OnlyTheCallsThatReadStateTakeTheFastLane) {
  // The read-only set is matched exactly and with case: "Status" and the empty name go to the
  // command lane.
  for (const char* method : {"status", "updateStatus", "appInfo", "getRules", "logs"}) EXPECT_TRUE(isReadOnlyCall(method)) << method;
  for (const char* method : {"connect", "disconnect", "setRules", "login", "quota", "Status", ""}) {
    EXPECT_FALSE(isReadOnlyCall(method)) << method;
  }
}

}  // namespace
}  // namespace kv::app
