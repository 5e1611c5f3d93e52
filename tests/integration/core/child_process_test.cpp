/*
 * Checks ChildProcess against real programs on Linux. A program that cannot run is a start error
 * rather than an exit code. Input is fed through a handle taken from the child, and output and
 * errors share one file opened in the working folder. Only descriptors 0 to 2 are inherited, and
 * stopTree ends grandchildren and reaps the child. A child dies with its parent process rather
 * than with the thread that started it, and a freshly written program starts while other threads
 * keep starting processes. startShell wraps /bin/sh -c for most cases.
 */
#include "platform/child_process.h"

#include <fcntl.h>
#include <gtest/gtest.h>

#include <atomic>
#include <cstdio>
#include <thread>
#include <vector>

#include "platform/command.h"
#include "store/files.h"
#include "support.h"

namespace kv::platform {
namespace {

using kv::replaceFile;

namespace fs = std::filesystem;
using test::processAlive;
using test::readFile;
using test::waitFor;

// The spec fields are executable, arguments, working folder, input flag and output path; a failed
// start records a test failure and yields null, so callers need only check the pointer.
std::unique_ptr<ChildProcess> startShell(const std::string& script, const fs::path& output, bool input = false,
                                         const fs::path& workingDir = {}) {
  ChildSpec spec{"/bin/sh", {"-c", script}, workingDir, input, output};
  auto child = ChildProcess::start(spec);
  if (!child) ADD_FAILURE() << child.error().message;
  return child ? std::move(child).value() : nullptr;
}

// A freshly written program is started while other threads keep starting commands and
// children: none of them may hold the new file open for writing ("Text file busy").
TEST(ChildProcess, AFreshlyWrittenProgramStartsWhileOtherProgramsAreStarted) {
  test::TempDir dir;
  // The bytes of /bin/true are written to a new path in each round.
  const std::string program = readFile("/bin/true");
  ASSERT_FALSE(program.empty());
  std::atomic<bool> busy{true};
  std::vector<std::thread> others;
  // One thread runs commands and the other starts children, both racing the main thread's
  // write-then-start.
  for (int i = 0; i < 2; ++i) {
    others.emplace_back([&, i] {
      while (busy) {
        if (i == 0) {
          (void)runCapture("true", {});
        } else if (auto child = ChildProcess::start(ChildSpec{"/bin/true", {}, {}, false, {}})) {
          child.value()->wait();
        }
      }
    });
  }
  constexpr int kFreshStarts = 40;
  // Forty rounds each write, mark executable and start a new file, and each must exit 0.
  for (int round = 0; round < kFreshStarts; ++round) {
    fs::path fresh = dir / ("core-" + std::to_string(round));
    ASSERT_TRUE(replaceFile(fresh, program));
    fs::permissions(fresh, fs::perms(0755));
    auto child = ChildProcess::start(ChildSpec{fresh, {}, {}, false, {}});
    ASSERT_TRUE(child) << "round " << round << ": " << child.error().message;
    EXPECT_EQ(child.value()->wait(), 0);
  }
  // The loops stop before the threads are joined.
  busy = false;
  for (auto& thread : others) thread.join();
}

TEST(ChildProcess, AProgramThatCannotRunIsAnErrorNotAnExit) {
  test::TempDir dir;
  test::writeFile(dir / "not-executable", "#!/bin/sh\n");
  // A missing path and a script without execute permission must both fail at start, with a message
  // that mentions exec.
  for (const fs::path& program : {fs::path("/nonexistent/xray"), dir / "not-executable"}) {
    auto child = ChildProcess::start(ChildSpec{program, {}, {}, false, {}});
    ASSERT_FALSE(child) << program;
    EXPECT_NE(child.error().message.find("exec"), std::string::npos) << child.error().message;
  }
}

TEST(ChildProcess, FeedsStandardInputAndWritesOutputInTheWorkingFolder) {
  test::TempDir dir;
  fs::create_directories(dir / "work");
  // pwd prints the working folder, cat copies the input, and the stderr line lands in the same
  // file after them.
  auto child = startShell("pwd; cat; echo err >&2", dir / "out.log", true, dir / "work");
  ASSERT_TRUE(child);
  ChildInput input = child->takeInput();
  ASSERT_TRUE(input.writeAll("configuration text\n"));
  // Closing the input gives cat end of file; without it the child would never exit.
  input.close();
  EXPECT_EQ(child->wait(), 0);
  EXPECT_EQ(readFile(dir / "out.log"), (dir / "work").string() + "\nconfiguration text\nerr\n");
}

TEST(ChildProcess, WritingToAChildThatWentAwayFailsQuietly) {
  test::TempDir dir;
  auto child = startShell("exit 3", {}, true);
  ASSERT_TRUE(child);
  ChildInput input = child->takeInput();
  EXPECT_EQ(child->wait(), 3);
  // The child has already exited, so the write must return false rather than raise SIGPIPE, which
  // would end the test process.
  EXPECT_FALSE(input.writeAll(std::string(1 << 20, 'x')));  // no SIGPIPE ends the test
}

TEST(ChildProcess, InheritsNoHandleButTheStandardThree) {
  test::TempDir dir;
  // Opened without close-on-exec, so only the start's own descriptor handling keeps it out of the
  // child.
  int leaked = ::open("/dev/null", O_RDONLY);  // deliberately without close-on-exec
  ASSERT_GE(leaked, 3);
  // $$ is the shell's own id, so the listing shows the shell's descriptors.
  auto child = startShell("ls /proc/$$/fd", dir / "fds.txt");
  ASSERT_TRUE(child);
  child->wait();
  ::close(leaked);
  EXPECT_EQ(readFile(dir / "fds.txt"), "0\n1\n2\n");
}

TEST(ChildProcess, StopTreeEndsGrandchildrenAndReapsTheChild) {
  test::TempDir dir;
  // The shell puts sleep in the background, writes its id into the working folder and waits for
  // it.
  auto child = startShell("sleep 300 & echo $! > grandchild.pid; wait", {}, false, dir.path());
  ASSERT_TRUE(child);
  int grandchild = test::readPid(dir / "grandchild.pid");
  ASSERT_GT(grandchild, 0);
  const int pid = child->pid();
  EXPECT_TRUE(child->running());
  child->stopTree();
  EXPECT_FALSE(child->running());
  EXPECT_TRUE(waitFor([&] { return !processAlive(grandchild); }));
  // A vanished /proc entry means the child was reaped, not left a zombie.
  EXPECT_FALSE(fs::exists("/proc/" + std::to_string(pid)));  // reaped, no zombie
}

TEST(ChildProcess, AnExitedChildStaysRunningFalseUntilReapedAndTheDestructorReapsIt) {
  int pid = 0;
  {
    auto child = startShell("exit 0", {});
    ASSERT_TRUE(child);
    pid = child->pid();
    // running turns false once the child exits; the destructor at the end of the block reaps it.
    EXPECT_TRUE(waitFor([&] { return !child->running(); }));
  }
  EXPECT_FALSE(fs::exists("/proc/" + std::to_string(pid)));
}

TEST(ChildProcess, OutlivesTheThreadThatStartedIt) {
  std::unique_ptr<ChildProcess> child;
  // Started on a short-lived thread that is joined at once.
  std::thread([&] { child = startShell("sleep 300", {}); }).join();
  ASSERT_TRUE(child);
  // The parent-death signal must follow the process, not the starting thread.
  std::this_thread::sleep_for(std::chrono::milliseconds(300));
  EXPECT_TRUE(child->running());
}

TEST(ChildProcess, DiesWhenItsParentIsKilled) {
  test::TempDir dir;
  // The helper starts /bin/sleep 300 and writes its id to the output file, making sleep the
  // grandchild.
  auto helper = ChildProcess::start(
      ChildSpec{KV_PARENT_HELPER_PATH, {"/bin/sleep", "300"}, {}, false, dir / "helper.out"});
  ASSERT_TRUE(helper) << helper.error().message;
  int grandchild = 0;
  ASSERT_TRUE(waitFor([&] {
    grandchild = std::atoi(readFile(dir / "helper.out").c_str());
    return grandchild > 0;
  }));
  ASSERT_TRUE(processAlive(grandchild));
  ::kill(helper.value()->pid(), SIGKILL);
  helper.value()->wait();
  EXPECT_TRUE(waitFor([&] { return !processAlive(grandchild); }));
}

}  // namespace
}  // namespace kv::platform
