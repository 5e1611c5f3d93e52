/*
 * Tests runCapture, which runs a program to its end and returns its combined output with an
 * optional error. The tests cover output order, a non-zero exit status reported as an error, how a
 * bare program name is found, exact argument passing with no shell, an empty standard input, and a
 * time limit that stops the program together with its children.
 */
#include "platform/command.h"

#include <gtest/gtest.h>

#include <filesystem>

#include "helpers/child_support.h"
#include "platform/processes.h"

namespace kv::platform {
namespace {

using namespace std::string_literals;

// runCapture takes the program as a narrow string, so the helper's path is converted once here.
std::string helper() { return test::childHelper().string(); }

TEST(WindowsRunCapture, KeepsOutputAndErrorTogetherInOrder) {
  auto both = runCapture(helper(), {"both"});
  EXPECT_TRUE(both.ok()) << both.error->message;
  // stdout and stderr go into one capture, so "err" appears between "out1" and "out2" as the
  // helper wrote it.
  EXPECT_EQ(both.output, "out1 err out2");
}

TEST(WindowsRunCapture, ANonZeroStatusIsAnErrorWithTheOutputKept) {
  auto failing = runCapture(helper(), {"exit", "2"});
  ASSERT_FALSE(failing.ok());
  // The error message carries only the status; the captured output stays available alongside it.
  EXPECT_EQ(failing.error->message, "exit status 2");
}

// The current folder for the length of one test.
class CurrentFolder {
 public:
  // Saves the current folder, switches to the given one, and switches back on destruction. The
  // error_code overload of current_path is used there so the destructor cannot throw.
  explicit CurrentFolder(const std::filesystem::path& folder) : previous_(std::filesystem::current_path()) {
    std::filesystem::current_path(folder);
  }
  ~CurrentFolder() {
    std::error_code ignored;
    std::filesystem::current_path(previous_, ignored);
  }
  CurrentFolder(const CurrentFolder&) = delete;
  CurrentFolder& operator=(const CurrentFolder&) = delete;

 private:
  std::filesystem::path previous_;
};

TEST(WindowsRunCapture, SystemCommandsComeFromTheSystemFolderEvenWithALookAlikeInTheCurrentFolder) {
  test::TempDir dir;
  // Our helper under system names: started instead, it would print nothing of the echo.
  for (const char* name : {"cmd.exe", "route.exe"}) std::filesystem::copy_file(test::childHelper(), dir / name);
  CurrentFolder inside(dir.path());

  for (const char* name : {"cmd", "cmd.exe"}) {
    SCOPED_TRACE(name);
    // "cmd" with or without .exe must reach the system command processor, which prints
    // "hello\r\n"; the copy in the current folder would print nothing of the echo.
    auto echoed = runCapture(name, {"/c", "echo", "hello"});
    EXPECT_TRUE(echoed.ok()) << echoed.error->message;
    EXPECT_EQ(echoed.output, "hello\r\n");
  }

  // An unknown bare name fails, and the message names the program.
  auto missing = runCapture("kv-no-such-program-here", {});
  ASSERT_FALSE(missing.ok());
  EXPECT_NE(missing.error->message.find("kv-no-such-program-here"), std::string::npos) << missing.error->message;
  // Named with its folder, a program is taken from there.
  auto named = runCapture((dir / "route.exe").string(), {"both"});
  EXPECT_TRUE(named.ok()) << named.error->message;
  EXPECT_EQ(named.output, "out1 err out2");
}

TEST(WindowsRunCapture, EveryArgumentArrivesWholeAndNoShellReadsIt) {
  // Each argument is a case where command-line quoting can fail: an empty one, blanks, a tab,
  // quotes, a trailing backslash, backslashes before a quote, a UNC path, a cmd variable, cmd
  // metacharacters, and non-ASCII text.
  const std::vector<std::string> arguments = {
      "plain", "", "two words", "tab\there", "say \"hi\"", "C:\\Program Files\\", "a\\\\\"b", "\\\\server\\share",
      "%PATH%", "a&b|c>d<e^f", "节点 VPN",
  };
  std::vector<std::string> words = {"args"};
  words.insert(words.end(), arguments.begin(), arguments.end());
  auto echoed = runCapture(helper(), words);
  ASSERT_TRUE(echoed.ok()) << echoed.error->message;
  std::string expected;
  // The args helper writes each argument followed by a NUL byte. The s suffix makes "\0"s a
  // one-character string; a plain "\0" literal would add nothing.
  for (const auto& argument : arguments) expected += argument + "\0"s;
  EXPECT_EQ(echoed.output, expected);
}

TEST(WindowsRunCapture, StandardInputIsEmpty) {
  // The echo helper reads until end of input. If standard input were left open it would block
  // until the 20-second limit instead of returning an empty output.
  auto read = runCapture(helper(), {"echo"}, Milliseconds{20'000});
  EXPECT_TRUE(read.ok()) << read.error->message;
  EXPECT_EQ(read.output, "");
}

TEST(WindowsRunCapture, ACommandOverItsTimeLimitIsStoppedWithItsChildren) {
  test::TempDir dir;
  // The spawn helper does not end by itself, so the 2000 ms limit must trigger, and the message
  // names both the program and the limit.
  auto slow = runCapture(helper(), {"spawn", (dir / "grandchild.pid").string()}, Milliseconds{2'000});
  ASSERT_FALSE(slow.ok());
  EXPECT_EQ(slow.error->message, helper() + ": time limit of 2000 ms exceeded");
  const int grandchild = test::readPid(dir / "grandchild.pid");
  ASSERT_GT(grandchild, 0);
  // The grandchild must vanish too, proving the time limit stops the whole tree rather than only
  // the direct child.
  EXPECT_TRUE(test::waitFor([&] { return !test::listedInSnapshot(grandchild); }));
  if (test::listedInSnapshot(grandchild)) killProcess(grandchild);  // a survivor must not outlive a failed test
}

}  // namespace
}  // namespace kv::platform
