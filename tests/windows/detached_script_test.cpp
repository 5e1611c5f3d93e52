/*
 * Checks startDetachedScript. It runs a .cmd script from its own folder even when the folder name
 * holds blanks and characters cmd treats specially, and it returns without waiting for the script
 * to finish.
 */
#include "platform/detached_script.h"

#include <gtest/gtest.h>

#include "helpers/child_support.h"

namespace kv::platform {
namespace {

namespace fs = std::filesystem;

TEST(WindowsDetachedScript, RunsTheScriptWhereverItLives) {
  test::TempDir dir;
  // A user's folder may hold blanks and characters that mean something to cmd.
  for (const char* folder : {"plain", "A B & C (x) ^ 1"}) {
    const fs::path scriptDir = dir / folder;
    fs::create_directories(scriptDir);
    // The script writes next to itself through %~dp0, so result.txt appearing in that folder shows
    // it ran from the right path; "echo ran>" writes "ran\r\n".
    test::writeFile(scriptDir / "apply_update.cmd", "@echo off\r\necho ran>\"%~dp0result.txt\"\r\n");
    auto started = startDetachedScript(scriptDir / "apply_update.cmd");
    ASSERT_TRUE(started) << started.error().message;
    EXPECT_TRUE(test::waitFor([&] { return test::readFile(scriptDir / "result.txt") == "ran\r\n"; })) << folder;
  }
}

TEST(WindowsDetachedScript, ReturnsWithoutWaitingForTheScript) {
  test::TempDir dir;
  // The script waits until the test lets it finish.
  test::writeFile(dir / "wait.cmd",
                  "@echo off\r\n:again\r\nif not exist \"%~dp0go\" (ping -n 2 127.0.0.1 >nul & goto again)\r\n"
                  "echo done>\"%~dp0result.txt\"\r\n");
  auto started = startDetachedScript(dir / "wait.cmd");
  ASSERT_TRUE(started) << started.error().message;
  // result.txt is still missing right after the call returns, which shows the call did not wait
  // for the script.
  EXPECT_FALSE(fs::exists(dir / "result.txt"));
  test::writeFile(dir / "go", "");
  EXPECT_TRUE(test::waitFor([&] { return test::readFile(dir / "result.txt") == "done\r\n"; }));
}

}  // namespace
}  // namespace kv::platform
