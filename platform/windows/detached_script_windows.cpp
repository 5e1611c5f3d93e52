#include "platform/detached_script.h"

#include "platform/windows_command_line.h"
#include "process_start.h"
#include "system_folder.h"

namespace kv::platform {
namespace {

constexpr const char* kInterpreter = "cmd.exe";

// Whether a job someone else put us in holds our children too; only then does the
// script need to leave it, or it could be ended along with that job when we exit.
bool insideJob() {
  BOOL inJob = FALSE;
  return IsProcessInJob(GetCurrentProcess(), nullptr, &inJob) && inJob;
}

DWORD startScript(const std::wstring& interpreter, std::wstring commandLine, DWORD extraFlags) {
  STARTUPINFOW startup{};
  startup.cb = sizeof startup;
  startup.dwFlags = STARTF_USESHOWWINDOW;
  startup.wShowWindow = SW_HIDE;
  PROCESS_INFORMATION started{};
  // Inherits none of our handles; CREATE_NO_WINDOW gives it a console of its own that
  // nobody sees, so it does not share (or die with) anything of ours.
  if (!CreateProcessW(interpreter.c_str(), commandLine.data(), nullptr, nullptr, FALSE,
                      win::kHiddenChildFlags | extraFlags, nullptr, nullptr, &startup, &started)) {
    return GetLastError();
  }
  CloseHandle(started.hThread);
  CloseHandle(started.hProcess);
  return 0;
}

}  // namespace

Result<void> startDetachedScript(const std::filesystem::path& script) {
  const std::wstring interpreter = win::systemProgramPath(kInterpreter);
  if (interpreter.empty()) return makeError(std::string(kInterpreter) + ": the system folder is unknown");
  auto line = cmdScriptCommandLine(win::toUtf8(interpreter), win::toUtf8(script.native()));
  if (!line) return makeError(line.error().message);
  std::wstring commandLine = win::toWide(line.value());
  if (commandLine.empty()) return makeError("the script path is not valid UTF-8");
  DWORD error = insideJob() ? startScript(interpreter, commandLine, CREATE_BREAKAWAY_FROM_JOB) : ERROR_ACCESS_DENIED;
  // Refused when the job does not allow leaving it (or we are in none): then it runs where we run.
  if (error == ERROR_ACCESS_DENIED) error = startScript(interpreter, commandLine, 0);
  if (error != 0) return makeError(std::string(kInterpreter) + ": " + win::errorText(error));
  return {};
}

}  // namespace kv::platform
