#include "platform/windows_command_line.h"

#include <gtest/gtest.h>

#include <string>
#include <vector>

namespace kv::platform {
namespace {

using namespace std::string_literals;

TEST(QuoteWindowsArgumentTest, ComesBackWholeThroughTheRuntimeSplitting) {
  struct Case {
    std::string argument;
    std::string quoted;
  };
  const Case cases[] = {
      {"stdin:", "stdin:"},
      {"", "\"\""},
      {"a b", "\"a b\""},
      {"tab\there", "\"tab\there\""},
      {"line\nbreak", "\"line\nbreak\""},
      {"say \"hi\"", "\"say \\\"hi\\\"\""},
      {"\"", "\"\\\"\""},
      // Backslashes are literal unless a quote follows them.
      {"C:\\dir\\file.json", "C:\\dir\\file.json"},
      {"\\\\server\\share", "\\\\server\\share"},
      {"C:\\Program Files\\Kelvora", "\"C:\\Program Files\\Kelvora\""},
      {"C:\\Program Files\\", "\"C:\\Program Files\\\\\""},
      {"a\\\"b", "\"a\\\\\\\"b\""},
      {"a\\\\\"b c", "\"a\\\\\\\\\\\"b c\""},
      // Characters only a shell would treat specially need nothing: no shell reads this line.
      {"a&b|c>d", "a&b|c>d"},
      {"%PATH%", "%PATH%"},
      {"节点 VPN", "\"节点 VPN\""},
  };
  for (const auto& c : cases) {
    EXPECT_EQ(quoteWindowsArgument(c.argument), c.quoted) << c.argument;
  }
}

TEST(WindowsCommandLineTest, JoinsTheProgramAndItsArguments) {
  struct Case {
    std::string program;
    std::vector<std::string> arguments;
    std::string line;
  };
  const Case cases[] = {
      {"route", {}, "route"},
      {"route", {"add", "1.2.3.4", "mask", "255.255.255.255", "10.0.0.1", "metric", "5"},
       "route add 1.2.3.4 mask 255.255.255.255 10.0.0.1 metric 5"},
      {"netsh", {"interface", "ip", "set", "address", "name=xray0", "static", "26.26.26.1"},
       "netsh interface ip set address name=xray0 static 26.26.26.1"},
      // The program name is never escaped, only enclosed, and a trailing backslash stays single.
      {"C:\\Users\\A B\\AppData\\Roaming\\KelvoraVPN\\core\\xray.exe", {"run", "-c", "stdin:"},
       "\"C:\\Users\\A B\\AppData\\Roaming\\KelvoraVPN\\core\\xray.exe\" run -c stdin:"},
      {"C:\\tools\\a.exe", {"", "x y"}, "C:\\tools\\a.exe \"\" \"x y\""},
  };
  for (const auto& c : cases) {
    auto line = windowsCommandLine(c.program, c.arguments);
    ASSERT_TRUE(line) << c.program << ": " << line.error().message;
    EXPECT_EQ(line.value(), c.line);
  }
}

TEST(WindowsCommandLineTest, RefusesWhatCannotBeSaidOnOneLine) {
  EXPECT_FALSE(windowsCommandLine("", {}));
  // A quote in the program name would end it early and turn the rest into arguments.
  EXPECT_FALSE(windowsCommandLine("C:\\a\" evil.exe \"", {}));
  EXPECT_FALSE(windowsCommandLine("route\0x"s, {}));
  // A NUL would end the line there and drop every later argument without a word.
  EXPECT_FALSE(windowsCommandLine("route", {"delete", "0.0.0.0\0 mask"s, "x"}));
}

TEST(CmdScriptCommandLineTest, KeepsThePathLiteralForCmd) {
  struct Case {
    std::string script;
    std::string line;
  };
  const Case cases[] = {
      {"C:\\update\\apply_update.cmd", "cmd.exe /C \"\"C:\\update\\apply_update.cmd\"\""},
      {"C:\\Users\\A B\\AppData\\Roaming\\KelvoraVPN\\update\\apply_update.cmd",
       "cmd.exe /C \"\"C:\\Users\\A B\\AppData\\Roaming\\KelvoraVPN\\update\\apply_update.cmd\"\""},
      // Without the inner quotes cmd would run "C:\Users\Tom" and then "Jerry (x)\...".
      {"C:\\Users\\Tom&Jerry (x)\\apply_update.cmd", "cmd.exe /C \"\"C:\\Users\\Tom&Jerry (x)\\apply_update.cmd\"\""},
  };
  for (const auto& c : cases) {
    auto line = cmdScriptCommandLine("cmd.exe", c.script);
    ASSERT_TRUE(line) << c.script << ": " << line.error().message;
    EXPECT_EQ(line.value(), c.line);
  }
  EXPECT_FALSE(cmdScriptCommandLine("cmd.exe", ""));
  EXPECT_FALSE(cmdScriptCommandLine("cmd.exe", "a\"&calc&\".cmd"));
}

}  // namespace
}  // namespace kv::platform
