/*
 * Checks the platform process queries (snapshot, image path, CPU seconds and kill) against this
 * test process and a helper child started through ChildProcess in "sleep" mode. The child stays
 * alive until the test ends it or its handle goes, so its id can be looked up while the test runs.
 * Process ids 0 and -1, and an id far outside the usual range, show how each query answers for a
 * process that is not there.
 */
#include "platform/processes.h"

#include <gtest/gtest.h>

#include <algorithm>

#include "helpers/child_support.h"
#include "platform/child_process.h"

namespace kv::platform {
namespace {

namespace fs = std::filesystem;

int ownPid() { return static_cast<int>(GetCurrentProcessId()); }

// The four-iterator std::equal returns false when the lengths differ, so a prefix never matches;
// tolower only folds single bytes, so non-ASCII UTF-8 bytes must match exactly.
bool sameTextIgnoringCase(const std::string& a, const std::string& b) {
  return std::equal(a.begin(), a.end(), b.begin(), b.end(),
                    [](char x, char y) { return std::tolower(static_cast<unsigned char>(x)) == std::tolower(static_cast<unsigned char>(y)); });
}

TEST(WindowsProcesses, TheSnapshotListsUsAndOurChildByNameAndParent) {
  // The child is started before the snapshot is taken, so it must already be listed when the
  // snapshot is read.
  auto child = ChildProcess::start(ChildSpec{test::childHelper(), {"sleep"}, {}, false, {}});
  ASSERT_TRUE(child) << child.error().message;
  auto snapshot = processSnapshot();
  ASSERT_TRUE(snapshot);
  auto find = [&](int pid) { return std::find_if(snapshot->begin(), snapshot->end(), [&](auto& p) { return p.pid == pid; }); };

  auto self = find(ownPid());
  ASSERT_NE(self, snapshot->end());
  // Compared without case: the snapshot's name and the module file name may be spelled in
  // different case for the same file.
  EXPECT_TRUE(sameTextIgnoringCase(self->name, test::ownExecutable().filename().string())) << self->name;

  auto helper = find(child.value()->pid());
  ASSERT_NE(helper, snapshot->end());
  // The helper's name is compared exactly, as childHelper() spells it.
  EXPECT_EQ(helper->name, "kv_test_child.exe");
  EXPECT_EQ(helper->parentPid, ownPid());
}

TEST(WindowsProcesses, ImagePathIsTheFullPathOfTheExecutable) {
  EXPECT_TRUE(sameTextIgnoringCase(processImagePath(ownPid()), test::ownExecutable().string()))
      << processImagePath(ownPid());
  auto child = ChildProcess::start(ChildSpec{test::childHelper(), {"sleep"}, {}, false, {}});
  ASSERT_TRUE(child) << child.error().message;
  // fs::equivalent compares the files themselves, so a different spelling of the same path, such
  // as other case or a short name, still passes.
  EXPECT_TRUE(fs::equivalent(fs::path(processImagePath(child.value()->pid())), test::childHelper()));
}

TEST(WindowsProcesses, UnknownProcessesHaveNoPathNoTimesAndCannotBeKilled) {
  constexpr int kNoSuchPid = 0x7ffffff0;  // ids are multiples of four and never this large
  // 0 and -1 are tested along with the large id, so a null or negative id must fail the same way.
  for (int pid : {0, -1, kNoSuchPid}) {
    EXPECT_EQ(processImagePath(pid), "") << pid;
    EXPECT_FALSE(processCpuSeconds(pid)) << pid;
    EXPECT_FALSE(killProcess(pid)) << pid;
  }
}

TEST(WindowsProcesses, CpuSecondsGrowWithTheWorkDone) {
  auto before = processCpuSeconds(ownPid());
  ASSERT_TRUE(before);
  EXPECT_GE(*before, 0.0);
  // Declared volatile so the adding loop cannot be dropped and really uses CPU time.
  volatile unsigned long long sink = 0;
  // Retried through waitFor, because the CPU time reported may not have moved after a single pass
  // of work.
  EXPECT_TRUE(test::waitFor([&] {
    for (int i = 0; i < 10'000'000; ++i) sink = sink + static_cast<unsigned long long>(i);
    auto now = processCpuSeconds(ownPid());
    return now && *now > *before;
  }));
}

TEST(WindowsProcesses, KillProcessEndsAProcessAtOnce) {
  auto child = ChildProcess::start(ChildSpec{test::childHelper(), {"sleep"}, {}, false, {}});
  ASSERT_TRUE(child) << child.error().message;
  EXPECT_TRUE(killProcess(child.value()->pid()));
  // Status 1 is the exit code the test expects killProcess to leave on the child.
  EXPECT_EQ(child.value()->wait(), 1);
}

}  // namespace
}  // namespace kv::platform
