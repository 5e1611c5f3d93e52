// The hand-over scripts: the Windows text to the byte, and quoting that no path can break.
#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include "api/update_script.h"

namespace kv::test {
namespace {


// Splits on '\n' only and drops whatever follows the last newline, so a script ending in '\n'
// yields exactly its lines with no empty tail; a '\r' would stay inside a line.
std::vector<std::string> lines(const std::string& text) {
  std::vector<std::string> out;
  std::size_t start = 0;
  for (std::size_t end = text.find('\n'); end != std::string::npos; end = text.find('\n', start)) {
    out.push_back(text.substr(start, end - start));
    start = end + 1;
  }
  return out;
}

// The poll line runs tasklist filtered to the PID and succeeds through findstr while the PID still
// appears. An errorlevel below 1 means the old process is alive, so the script pauses with ping
// and loops. Only after that does it copy, start the program and delete itself.
TEST(WindowsHandOver, IsTheTwelveLineScript) {
  auto script = api::windowsHandOverScript(
      {.processId = 4242, .newExecutable = R"(C:\Data\update\KelvoraVPN-63.exe)", .runningExecutable = R"(C:\App\KelvoraVPN.exe)"});
  ASSERT_TRUE(script);
  EXPECT_EQ(script.value(),
            "@echo off\n"
            "chcp 65001 >nul\n"
            "set PID=4242\n"
            ":wait\n"
            "tasklist /FI \"PID eq %PID%\" /NH 2>nul | findstr /C:\"%PID%\" >nul\n"
            "if not errorlevel 1 (\n"
            "  ping -n 2 127.0.0.1 >nul\n"
            "  goto wait\n"
            ")\n"
            "copy /Y \"C:\\Data\\update\\KelvoraVPN-63.exe\" \"C:\\App\\KelvoraVPN.exe\" >nul\n"
            "start \"\" \"C:\\App\\KelvoraVPN.exe\"\n"
            "del \"%~f0\"\n");
  auto all = lines(script.value());
  ASSERT_EQ(all.size(), 12U);
  EXPECT_EQ(all[2], "set PID=4242");
  const std::string& poll = all[4];
  int pidReferences = 0;
  for (auto at = poll.find("%PID%"); at != std::string::npos; at = poll.find("%PID%", at + 1)) ++pidReferences;
  EXPECT_EQ(pidReferences, 2);
  // No carriage return anywhere: the script is built with bare line feeds.
  EXPECT_EQ(script.value().find('\r'), std::string::npos);
}

// Percent signs in a path are doubled so cmd reads them literally: %TEMP% becomes %%TEMP%%. The &
// and ^ characters are left alone because they sit inside double quotes.
TEST(WindowsHandOver, PercentSignsInPathsCannotExpand) {
  auto script = api::windowsHandOverScript({.processId = 7,
                                            .newExecutable = R"(C:\Users\a&b %TEMP%\new.exe)",
                                            .runningExecutable = R"(C:\Program Files\x^y\K.exe)"});
  ASSERT_TRUE(script);
  auto all = lines(script.value());
  EXPECT_EQ(all[9], R"(copy /Y "C:\Users\a&b %%TEMP%%\new.exe" "C:\Program Files\x^y\K.exe" >nul)");
  EXPECT_EQ(all[10], R"(start "" "C:\Program Files\x^y\K.exe")");
}

// A double quote, line feed or carriage return in either path cannot be written inside a quoted
// cmd argument, so the builder returns an error instead of a script.
TEST(WindowsHandOver, RefusesPathsThatCannotBeQuoted) {
  for (const char* path : {"C:\\a\"b.exe", "C:\\a\nb.exe", "C:\\a\rb.exe"}) {
    EXPECT_FALSE(api::windowsHandOverScript({.processId = 1, .newExecutable = path, .runningExecutable = "C:\\k.exe"}))
        << path;
    EXPECT_FALSE(api::windowsHandOverScript({.processId = 1, .newExecutable = "C:\\n.exe", .runningExecutable = path}))
        << path;
  }
}

// Every path is wrapped in single quotes, so spaces, $(), backticks, & and % stay literal, and the
// one embedded quote becomes '\''. The script polls with kill -0 once a second until the old
// process is gone. It copies with -- so a leading dash is not read as an option, starts the
// program in the background with its streams detached, and removes itself through $0.
TEST(PosixHandOver, QuotesEveryPathAsOneWord) {
  std::string script = api::posixHandOverScript({.processId = 4242,
                                                 .newExecutable = "/data/up date/it's & $(x) %P% `y`",
                                                 .runningExecutable = "/opt/K V/run"});
  EXPECT_EQ(script,
            "#!/bin/sh\n"
            "PID=4242\n"
            "while kill -0 \"$PID\" 2>/dev/null; do\n"
            "  sleep 1\n"
            "done\n"
            "cp -- '/data/up date/it'\\''s & $(x) %P% `y`' '/opt/K V/run'\n"
            "'/opt/K V/run' </dev/null >/dev/null 2>&1 &\n"
            "rm -f -- \"$0\"\n");
}

// An empty string still yields '' so it stays one argument. Each ' closes the quote, adds an
// escaped quote and reopens, so two quotes become ''\'''\'''. A newline needs no escape inside
// single quotes.
TEST(PosixHandOver, ShellQuoting) {
  EXPECT_EQ(api::shellQuoted(""), "''");
  EXPECT_EQ(api::shellQuoted("a b"), "'a b'");
  EXPECT_EQ(api::shellQuoted("it's"), "'it'\\''s'");
  EXPECT_EQ(api::shellQuoted("''"), "''\\'''\\'''");
  EXPECT_EQ(api::shellQuoted("line\nbreak"), "'line\nbreak'");
}

// The new build's name carries its version code, with .exe only on Windows; the script ends in
// .cmd on Windows and .sh on Linux.
TEST(HandOverNames, FollowTheSystem) {
  EXPECT_EQ(api::newExecutableName(api::UpdateSystem::windows, 63), "KelvoraVPN-63.exe");
  EXPECT_EQ(api::newExecutableName(api::UpdateSystem::linux, 63), "KelvoraVPN-63");
  EXPECT_EQ(api::handOverScriptName(api::UpdateSystem::windows), "apply_update.cmd");
  EXPECT_EQ(api::handOverScriptName(api::UpdateSystem::linux), "apply_update.sh");
}

}  // namespace
}  // namespace kv::test
