#include "platform/shell.h"

#include <string>
#include <vector>

#include "error_text.h"
#include "handle.h"
#include "platform/mshta_text.h"
#include "platform/windows_command_line.h"
#include "system_folder.h"
#include "wide_text.h"

// After <windows.h>, which the helpers above bring in.
#include <objbase.h>
#include <shellapi.h>

namespace kv::platform {
namespace {

constexpr const wchar_t* kOpenVerb = L"open";
constexpr const char* kUrlHandlerHost = "rundll32.exe";
constexpr const char* kUrlHandlerEntry = "url.dll,FileProtocolHandler";
constexpr const char* kHtmlApplicationHost = "mshta.exe";
constexpr INT_PTR kShellSuccessAbove = 32;  // ShellExecuteW returns a value above 32 on success

// Starts a system program hidden and without a console window. Nothing when it cannot start.
win::UniqueHandle startHidden(const char* program, const std::vector<std::string>& arguments) {
  std::wstring path = win::systemProgramPath(program);
  if (path.empty()) return {};
  auto line = windowsCommandLine(win::toUtf8(path), arguments);
  if (!line) return {};
  std::wstring commandLine = win::toWide(line.value());
  if (commandLine.empty()) return {};

  STARTUPINFOW startup{};
  startup.cb = sizeof startup;
  startup.dwFlags = STARTF_USESHOWWINDOW;
  startup.wShowWindow = SW_HIDE;
  PROCESS_INFORMATION process{};
  if (CreateProcessW(path.c_str(), commandLine.data(), nullptr, nullptr, FALSE, CREATE_NO_WINDOW, nullptr, nullptr,
                     &startup, &process) == FALSE) {
    return {};
  }
  CloseHandle(process.hThread);
  return win::UniqueHandle(process.hProcess);
}

// ShellExecuteW's own codes at or below 32, in the system's general error numbering so
// that the system can word them.
DWORD shellErrorCode(INT_PTR result) {
  switch (result) {
    case 0: return ERROR_NOT_ENOUGH_MEMORY;
    case SE_ERR_SHARE: return ERROR_SHARING_VIOLATION;
    case SE_ERR_ASSOCINCOMPLETE:
    case SE_ERR_NOASSOC: return ERROR_NO_ASSOCIATION;
    case SE_ERR_DDETIMEOUT:
    case SE_ERR_DDEFAIL:
    case SE_ERR_DDEBUSY: return ERROR_DDE_FAIL;
    case SE_ERR_DLLNOTFOUND: return ERROR_DLL_NOT_FOUND;
    default: return static_cast<DWORD>(result);  // the others share the general numbering
  }
}

// The shell may hand the request to COM components, which want COM started on the calling
// thread; a thread that already has it keeps its own model.
class ComScope {
 public:
  ComScope() : initialized_(SUCCEEDED(CoInitializeEx(nullptr, COINIT_APARTMENTTHREADED | COINIT_DISABLE_OLE1DDE))) {}
  ~ComScope() {
    if (initialized_) CoUninitialize();
  }
  ComScope(const ComScope&) = delete;
  ComScope& operator=(const ComScope&) = delete;

 private:
  bool initialized_;
};

}  // namespace

Result<void> openWithShell(const std::string& target) {
  std::wstring wideTarget = win::toWide(target);
  if (wideTarget.empty()) return makeError(win::errorText(ERROR_INVALID_PARAMETER));
  ComScope com;
  auto result = reinterpret_cast<INT_PTR>(
      ShellExecuteW(nullptr, kOpenVerb, wideTarget.c_str(), nullptr, nullptr, SW_SHOWNORMAL));
  if (result > kShellSuccessAbove) return {};
  return makeError(win::errorText(shellErrorCode(result)));
}

void openDetached(const std::string& target) {
  // Not waited for: the handle closes at once and the handler runs on by itself.
  startHidden(kUrlHandlerHost, {kUrlHandlerEntry, target});
}

// The HTML-application host shows an alert without any window of ours. It has no title of
// its own to set, so only the message is shown.
void showMessageBox(const std::string& /*title*/, const std::string& message) {
  win::UniqueHandle host = startHidden(kHtmlApplicationHost, {mshtaAlertArgument(message)});
  if (host.valid()) WaitForSingleObject(host.get(), INFINITE);
}

}  // namespace kv::platform
