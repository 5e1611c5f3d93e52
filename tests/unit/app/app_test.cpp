#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include <chrono>
#include <condition_variable>
#include <future>
#include <stdexcept>
#include <thread>

#include "../../support/temp_dir.h"
#include "app/call_queue.h"
#include "app/safe_go.h"
#include "app/startup.h"
#include "store/log.h"
#include "store/paths.h"

namespace kv::app {
namespace {

using ::testing::HasSubstr;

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

TEST(TaskCrashEntryTest, TraceIsCutTo1200BytesFollowedByAnEllipsis) {
  EXPECT_EQ(taskCrashEntry("心跳", "boom", "short trace"), "后台任务 [心跳] 崩溃: boom\nshort trace");
  std::string entry = taskCrashEntry("心跳", "boom", std::string(1300, 't'));
  EXPECT_EQ(entry, "后台任务 [心跳] 崩溃: boom\n" + std::string(1200, 't') + "...");
  EXPECT_EQ(taskCrashEntry("x", "y", std::string(1200, 't')), "后台任务 [x] 崩溃: y\n" + std::string(1200, 't'));
}

TEST(SafeGoTest, ACrashIsLoggedWithItsLabelAndOtherTasksCarryOn) {
  // Shared with the detached task, which may still be inside set_value when the test ends.
  auto survivor = std::make_shared<std::promise<void>>();
  auto survived = survivor->get_future();
  safeGo("测试任务", [] { throw std::runtime_error("exploded"); });
  safeGo("另一个", [survivor] { survivor->set_value(); });
  ASSERT_EQ(survived.wait_for(std::chrono::seconds(10)), std::future_status::ready);
  // The crash entry is written by the crashed task's own thread; wait for it.
  for (int i = 0; i < 500; ++i) {
    if (test::readFile(dataPaths().logPath).find("exploded") != std::string::npos) break;
    std::this_thread::sleep_for(std::chrono::milliseconds(10));
  }
  std::string log = test::readFile(dataPaths().logPath);
  EXPECT_THAT(log, HasSubstr("后台任务 [测试任务] 崩溃: exploded\n"));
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
  ASSERT_TRUE(done.wait_for(lock, std::chrono::seconds(10), [&] { return order.size() == 50; }));
  for (int i = 0; i < 50; ++i) EXPECT_EQ(order[static_cast<size_t>(i)], i);
  EXPECT_EQ(maxRunning, 1);
  EXPECT_TRUE(offCaller);
}

}  // namespace
}  // namespace kv::app
