/*
 * Exercises ChildProcess on Windows through a helper program whose first argument picks what it
 * does: echo standard input, print its folder, write to both output streams, exit with a status,
 * sleep, or start a grandchild. The tests cover start failures, the input pipe obtained with
 * takeInput, the shared output file, exit status from wait, which handles are inherited, and that
 * stopTree, destroying the object, or killing the parent ends the whole process tree. Helpers from
 * child_support supply temporary folders, file reading, polling and process snapshots.
 */
#include "platform/child_process.h"

#include <gtest/gtest.h>

#include "helpers/child_support.h"
#include "platform/processes.h"

namespace kv::platform {
namespace {

namespace fs = std::filesystem;
using test::childHelper;
using test::readFile;
using test::waitFor;

// The ChildSpec fields go in this order: program, arguments, working folder, whether to open an
// input pipe, and output file. A failed start is recorded as a test failure and returns nullptr,
// so callers ASSERT on the pointer before using it.
std::unique_ptr<ChildProcess> startHelper(std::vector<std::string> arguments, const fs::path& output = {},
                                          bool input = false, const fs::path& workingDir = {}) {
  auto child = ChildProcess::start(ChildSpec{childHelper(), std::move(arguments), workingDir, input, output});
  if (!child) ADD_FAILURE() << child.error().message;
  return child ? std::move(child).value() : nullptr;
}

// The id the helper's grandchild writes once it runs; 0 when it never appears.
int grandchildPid(const fs::path& pidFile) {
  // waitFor polls until the file holds a positive id; the file is read once more so the value
  // returned is one that passed the check.
  if (!waitFor([&] { return test::readPid(pidFile) > 0; })) return 0;
  return test::readPid(pidFile);
}

TEST(WindowsChildProcess, AProgramThatCannotRunIsAnErrorNotAnExit) {
  test::TempDir dir;
  test::writeFile(dir / "not-a-program.exe", "plain text");
  // A path that does not exist and a text file named .exe must both fail inside start, with a
  // message containing "exec", instead of producing a process that merely exits.
  for (const fs::path& program : {fs::path("C:\\nonexistent\\xray.exe"), dir / "not-a-program.exe"}) {
    auto child = ChildProcess::start(ChildSpec{program, {}, {}, false, {}});
    ASSERT_FALSE(child) << program;
    EXPECT_NE(child.error().message.find("exec"), std::string::npos) << child.error().message;
  }
}

TEST(WindowsChildProcess, FeedsStandardInputThroughThePipeIntoTheOutputFile) {
  test::TempDir dir;
  auto child = startHelper({"echo"}, dir / "out.log", true);
  ASSERT_TRUE(child);
  ChildInput input = child->takeInput();
  ASSERT_TRUE(input.isOpen());
  // UTF-8 text and 200,000 filler bytes together check that writeAll delivers a large, non-ASCII
  // payload byte for byte into the output file.
  const std::string configuration = "{\"log\": {\"loglevel\": \"warning\"}, \"节点\": 1}\n" + std::string(200'000, 'x');
  ASSERT_TRUE(input.writeAll(configuration));
  // Closing the input gives the echo helper end of file. Without it the helper keeps reading and
  // wait would not return.
  input.close();
  EXPECT_EQ(child->wait(), 0);
  EXPECT_EQ(readFile(dir / "out.log"), configuration);
}

TEST(WindowsChildProcess, RunsInTheWorkingFolderWithErrorsInTheSameFileFromItsStart) {
  test::TempDir dir;
  fs::create_directories(dir / "work dir");
  auto cwd = startHelper({"cwd"}, dir / "cwd.txt", false, dir / "work dir");
  ASSERT_TRUE(cwd);
  EXPECT_EQ(cwd->wait(), 0);
  const std::string folder = readFile(dir / "cwd.txt");
  // The helper writes the folder as UTF-8 bytes, so the path is built from a u8string.
  // fs::equivalent compares the actual folders, so a different spelling of the same folder still
  // passes; the blank in "work dir" is part of the check.
  EXPECT_TRUE(fs::equivalent(fs::path(std::u8string(folder.begin(), folder.end())), dir / "work dir")) << folder;

  // Written from the start of the file, not appended; emptying it is the owner's choice.
  test::writeFile(dir / "both.txt", "0123456789ABCDEFGHIJ-old");
  auto both = startHelper({"both"}, dir / "both.txt");
  ASSERT_TRUE(both);
  EXPECT_EQ(both->wait(), 0);
  // The old content is 24 bytes. The helper's 13 bytes "out1 err out2" overwrite the first 13,
  // leaving "DEFGHIJ-old". This shows the file is neither truncated nor appended to, and that
  // stdout and stderr share one file position.
  EXPECT_EQ(readFile(dir / "both.txt"), "out1 err out2DEFGHIJ-old");
}

TEST(WindowsChildProcess, OutputFileStaysOpenToOthersWhileTheChildWrites) {
  test::TempDir dir;
  auto child = startHelper({"echo"}, dir / "console.log", true);
  ASSERT_TRUE(child);
  ChildInput input = child->takeInput();
  ASSERT_TRUE(input.writeAll("started\n"));
  // Waiting for the echoed line ensures the child already holds the file open before the owner
  // shrinks it.
  ASSERT_TRUE(waitFor([&] { return readFile(dir / "console.log") == "started\n"; }));
  // The owner empties the file while the child still has it open.
  std::error_code error;
  // resize_file must succeed while the child still writes, which requires the child's handle to
  // share write access with other openers.
  fs::resize_file(dir / "console.log", 0, error);
  EXPECT_FALSE(error) << error.message();
  input.close();
  EXPECT_EQ(child->wait(), 0);
}

TEST(WindowsChildProcess, ReportsTheExitStatusAndAGoneReaderFailsQuietly) {
  auto child = startHelper({"exit", "3"}, {}, true);
  ASSERT_TRUE(child);
  ChildInput input = child->takeInput();
  EXPECT_EQ(child->wait(), 3);
  EXPECT_FALSE(child->running());
  // A second wait returns the same status, so the exit code is kept after the process is gone.
  EXPECT_EQ(child->wait(), 3);
  // Writing 1 MiB into the pipe of a process that has exited returns false rather than blocking or
  // ending the test program.
  EXPECT_FALSE(input.writeAll(std::string(1 << 20, 'x')));
}

TEST(WindowsChildProcess, WithoutAPipeTheInputReadsNothing) {
  test::TempDir dir;
  auto child = startHelper({"echo"}, dir / "out.log");
  ASSERT_TRUE(child);
  // Without the input flag takeInput gives a closed input, and the echo helper reads nothing, so
  // the output file stays empty.
  EXPECT_FALSE(child->takeInput().isOpen());
  EXPECT_EQ(child->wait(), 0);
  EXPECT_EQ(readFile(dir / "out.log"), "");
}

TEST(WindowsChildProcess, InheritsNoHandleButTheStandardThree) {
  // The pipe is made inheritable on purpose: if the child had received its handles, the pipe would
  // keep a writer after our write end is closed.
  SECURITY_ATTRIBUTES inherit{sizeof(SECURITY_ATTRIBUTES), nullptr, TRUE};
  HANDLE readEnd = nullptr;
  HANDLE writeEnd = nullptr;
  ASSERT_TRUE(CreatePipe(&readEnd, &writeEnd, &inherit, 0));
  auto child = startHelper({"sleep"});
  ASSERT_TRUE(child);
  CloseHandle(writeEnd);
  // Had the child inherited our write end, the pipe would still have a writer.
  DWORD available = 0;
  // PeekNamedPipe failing with ERROR_BROKEN_PIPE shows that no write end is open anywhere, so the
  // sleeping child did not inherit it.
  EXPECT_FALSE(PeekNamedPipe(readEnd, nullptr, 0, nullptr, &available, nullptr));
  EXPECT_EQ(GetLastError(), static_cast<DWORD>(ERROR_BROKEN_PIPE));
  CloseHandle(readEnd);
}

TEST(WindowsChildProcess, StopTreeEndsTheChildAndItsChildren) {
  test::TempDir dir;
  auto child = startHelper({"spawn", (dir / "grandchild.pid").string()});
  ASSERT_TRUE(child);
  const int grandchild = grandchildPid(dir / "grandchild.pid");
  ASSERT_GT(grandchild, 0);
  const int pid = child->pid();
  ASSERT_TRUE(test::listedInSnapshot(grandchild));
  EXPECT_TRUE(child->running());
  child->stopTree();
  EXPECT_FALSE(child->running());
  // The direct child must be gone as soon as stopTree returns, but the grandchild may take a
  // moment to vanish, hence the polling on the next line.
  EXPECT_FALSE(test::listedInSnapshot(pid));
  EXPECT_TRUE(waitFor([&] { return !test::listedInSnapshot(grandchild); }));
  child->stopTree();  // again: nothing left to do, and no fault
}

TEST(WindowsChildProcess, TheTreeEndsWithTheChildProcessObject) {
  test::TempDir dir;
  auto child = startHelper({"spawn", (dir / "grandchild.pid").string()});
  ASSERT_TRUE(child);
  const int grandchild = grandchildPid(dir / "grandchild.pid");
  ASSERT_GT(grandchild, 0);
  const int pid = child->pid();
  // Destroying the ChildProcess alone, with no stopTree call, must end both the child and the
  // grandchild.
  child.reset();
  EXPECT_TRUE(waitFor([&] { return !test::listedInSnapshot(pid) && !test::listedInSnapshot(grandchild); }));
}

TEST(WindowsChildProcess, TheTreeEndsWhenItsParentIsKilled) {
  test::TempDir dir;
  // The parent is the helper itself, using ChildProcess; it is started plainly, in no job of ours.
  std::wstring line = L"\"" + childHelper().wstring() + L"\" parent \"" + (dir / "grandchild.pid").wstring() + L"\"";
  STARTUPINFOW startup{};
  startup.cb = sizeof startup;
  PROCESS_INFORMATION started{};
  // Handle inheritance is off and no job is assigned, so only the helper's own ChildProcess can
  // tie its children's lifetime to it.
  ASSERT_TRUE(CreateProcessW(childHelper().c_str(), line.data(), nullptr, nullptr, FALSE, CREATE_NO_WINDOW, nullptr,
                             nullptr, &startup, &started));
  CloseHandle(started.hThread);
  const int parent = static_cast<int>(started.dwProcessId);
  const int grandchild = grandchildPid(dir / "grandchild.pid");
  ASSERT_GT(grandchild, 0);
  int child = 0;
  // The child is the process whose parent id is the helper; a failed snapshot counts as an empty
  // list, which then fails the ASSERT below.
  for (const auto& process : processSnapshot().value_or(std::vector<ProcessInfo>{})) {
    if (process.parentPid == parent) child = process.pid;
  }
  ASSERT_GT(child, 0);

  // Ended at once: no destructor or stopTree of the parent runs, only the system closes its handles.
  EXPECT_TRUE(TerminateProcess(started.hProcess, 1));
  // Waiting for the parent to end fully makes the system close its handles before the test checks
  // on the tree.
  WaitForSingleObject(started.hProcess, INFINITE);
  CloseHandle(started.hProcess);
  EXPECT_TRUE(waitFor([&] { return !test::listedInSnapshot(child) && !test::listedInSnapshot(grandchild); }));
  // Survivors must not outlive a failed test (they hold its output open).
  for (int pid : {child, grandchild}) {
    // Kills any process still listed so a failing run does not leave processes behind holding the
    // test's files.
    if (test::listedInSnapshot(pid)) killProcess(pid);
  }
}

TEST(WindowsChildProcess, StopTreeFromAnotherThreadEndsAWait) {
  auto child = startHelper({"sleep"});
  ASSERT_TRUE(child);
  std::thread stopper([&] {
    std::this_thread::sleep_for(std::chrono::milliseconds(100));
    child->stopTree();
  });
  // 137 is the status wait returns once stopTree has ended the child; a stopTree on another thread
  // must also release a wait already blocked on that child.
  EXPECT_EQ(child->wait(), 137);
  stopper.join();
}

}  // namespace
}  // namespace kv::platform
