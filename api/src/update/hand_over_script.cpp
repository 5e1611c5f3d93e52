/*
 * Picks the file names for a downloaded build and writes the script that swaps it in for the
 * running executable. The script waits until the given process id is gone, copies the new file
 * over the running one, starts it detached and deletes itself. A cmd script is produced for
 * Windows and an sh script otherwise. Paths are quoted for each shell, and cmd paths holding a
 * double quote, CR or LF are refused.
 */
#include <fmt/format.h>

#include <cstring>

#include "api/update_script.h"
#include "platform/device_info.h"

namespace kv::api {
namespace {

constexpr const char* kWindowsPlatform = "windows";
constexpr const char* kScriptPathRefused = "更新程序路径包含无法处理的字符";

// Inside cmd's double quotes nothing but % (variable expansion) is special; %% is a literal %.
std::string cmdQuoted(const std::string& path) {
  std::string quoted = "\"";
  // For example, C:\100%\a.exe becomes "C:\100%%\a.exe".
  for (char c : path) {
    if (c == '%') quoted += '%';
    quoted += c;
  }
  quoted += '"';
  return quoted;
}

// A quote would end the quoted string and a line break would end the command; cmd has no escape
// for either inside quotes.
bool cmdQuotable(const std::string& path) { return path.find_first_of("\"\r\n") == std::string::npos; }

}  // namespace

UpdateSystem runningUpdateSystem() {
  // Any platform name other than windows is treated as Linux.
  return std::strcmp(platform::clientPlatformName(), kWindowsPlatform) == 0 ? UpdateSystem::windows
                                                                             : UpdateSystem::linux;
}

std::string newExecutableName(UpdateSystem system, std::int64_t versionCode) {
  return system == UpdateSystem::windows ? fmt::format("KelvoraVPN-{}.exe", versionCode)
                                         : fmt::format("KelvoraVPN-{}", versionCode);
}

std::string handOverScriptName(UpdateSystem system) {
  return system == UpdateSystem::windows ? "apply_update.cmd" : "apply_update.sh";
}

Result<std::string> windowsHandOverScript(const HandOverPlan& plan) {
  if (!cmdQuotable(plan.newExecutable) || !cmdQuotable(plan.runningExecutable)) {
    return makeError(kScriptPathRefused);
  }
  const std::string newPath = cmdQuoted(plan.newExecutable);
  const std::string runningPath = cmdQuoted(plan.runningExecutable);
  std::string text;
  text += "@echo off\n";
  // Code page 65001 lets cmd read the UTF-8 paths the script carries.
  text += "chcp 65001 >nul\n";
  text += fmt::format("set PID={}\n", plan.processId);
  text += ":wait\n";
  // findstr succeeds (errorlevel 0) while tasklist still lists the PID; two pings to localhost
  // then pause about a second before checking again.
  text += "tasklist /FI \"PID eq %PID%\" /NH 2>nul | findstr /C:\"%PID%\" >nul\n";
  text += "if not errorlevel 1 (\n";
  text += "  ping -n 2 127.0.0.1 >nul\n";
  text += "  goto wait\n";
  text += ")\n";
  text += fmt::format("copy /Y {} {} >nul\n", newPath, runningPath);
  text += fmt::format("start \"\" {}\n", runningPath);
  // %~f0 expands to the script's own full path, so the script removes itself last.
  text += "del \"%~f0\"\n";
  return text;
}

std::string shellQuoted(const std::string& text) {
  std::string quoted = "'";
  for (char c : text) {
    if (c == '\'') {
      // A single quote closes the quoted run, adds an escaped quote and reopens; it's becomes
      // 'it'\''s'.
      quoted += "'\\''";
    } else {
      quoted += c;
    }
  }
  quoted += '\'';
  return quoted;
}

std::string posixHandOverScript(const HandOverPlan& plan) {
  const std::string newPath = shellQuoted(plan.newExecutable);
  const std::string runningPath = shellQuoted(plan.runningExecutable);
  std::string text;
  text += "#!/bin/sh\n";
  text += fmt::format("PID={}\n", plan.processId);
  text += "while kill -0 \"$PID\" 2>/dev/null; do\n";
  text += "  sleep 1\n";
  text += "done\n";
  // Writing into the existing file keeps its owner and permission bits.
  text += fmt::format("cp -- {} {}\n", newPath, runningPath);
  // The new program runs in the background with its streams detached from the script, so the
  // script can go on to delete itself.
  text += fmt::format("{} </dev/null >/dev/null 2>&1 &\n", runningPath);
  text += "rm -f -- \"$0\"\n";
  return text;
}

Result<std::string> handOverScript(UpdateSystem system, const HandOverPlan& plan) {
  if (system == UpdateSystem::windows) return windowsHandOverScript(plan);
  return posixHandOverScript(plan);
}

}  // namespace kv::api
