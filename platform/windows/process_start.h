// What every starter of programs here shares: the NUL device, the job that holds a
// child's tree, and the list that limits the handles a child inherits to the ones
// meant for it.
#pragma once

#include "error_text.h"
#include "handle.h"
#include "wide_text.h"

#include <algorithm>
#include <memory>
#include <string>
#include <vector>

namespace kv::platform::win {

// A console program gets a console of its own that is never shown; SW_HIDE in the
// start-up information hides the first window of any other program.
inline constexpr DWORD kHiddenChildFlags = CREATE_NO_WINDOW;

inline std::string lastErrorText() { return errorText(GetLastError()); }

// Opened inheritable, as it is meant for a child's standard handle.
inline UniqueHandle openNulDevice(DWORD access) {
  SECURITY_ATTRIBUTES inherit{sizeof(SECURITY_ATTRIBUTES), nullptr, TRUE};
  return UniqueHandle(CreateFileW(L"NUL", access, FILE_SHARE_READ | FILE_SHARE_WRITE, &inherit, OPEN_EXISTING,
                                  FILE_ATTRIBUTE_NORMAL, nullptr));
}

// A job for one child's tree. Children of the child land in it too and cannot leave
// it (breakaway is not allowed), so ending the job ends the whole tree. With
// killOnClose the tree also ends when our last handle to the job closes, which the
// system does for us when we exit, however we exit.
inline UniqueHandle makeTreeJob(bool killOnClose) {
  UniqueHandle job(CreateJobObjectW(nullptr, nullptr));
  if (!job || !killOnClose) return job;
  JOBOBJECT_EXTENDED_LIMIT_INFORMATION limits{};
  limits.BasicLimitInformation.LimitFlags = JOB_OBJECT_LIMIT_KILL_ON_JOB_CLOSE;
  if (!SetInformationJobObject(job.get(), JobObjectExtendedLimitInformation, &limits, sizeof limits)) return {};
  return job;
}

// PROC_THREAD_ATTRIBUTE_HANDLE_LIST for CreateProcessW: only the standard handles we
// give a child travel into it; without the list every inheritable handle of the
// process would, another child's pipe included. The handles must stay open until
// the process has been created.
class InheritedHandles {
 public:
  explicit InheritedHandles(std::vector<HANDLE> handles) : handles_(std::move(handles)) {
    // Each handle once: standard output and error often share one.
    std::sort(handles_.begin(), handles_.end());
    handles_.erase(std::unique(handles_.begin(), handles_.end()), handles_.end());
    SIZE_T size = 0;
    InitializeProcThreadAttributeList(nullptr, 1, 0, &size);
    if (size == 0) return;
    storage_ = std::make_unique<unsigned char[]>(size);
    auto* list = reinterpret_cast<LPPROC_THREAD_ATTRIBUTE_LIST>(storage_.get());
    if (!InitializeProcThreadAttributeList(list, 1, 0, &size)) {
      storage_.reset();
      return;
    }
    if (!UpdateProcThreadAttribute(list, 0, PROC_THREAD_ATTRIBUTE_HANDLE_LIST, handles_.data(),
                                   handles_.size() * sizeof(HANDLE), nullptr, nullptr)) {
      DeleteProcThreadAttributeList(list);
      storage_.reset();
    }
  }
  ~InheritedHandles() {
    if (storage_) DeleteProcThreadAttributeList(list());
  }
  InheritedHandles(const InheritedHandles&) = delete;
  InheritedHandles& operator=(const InheritedHandles&) = delete;

  bool ready() const { return storage_ != nullptr; }
  LPPROC_THREAD_ATTRIBUTE_LIST list() const {
    return reinterpret_cast<LPPROC_THREAD_ATTRIBUTE_LIST>(storage_.get());
  }

 private:
  std::vector<HANDLE> handles_;
  std::unique_ptr<unsigned char[]> storage_;
};

// Starts a hidden, suspended child whose standard handles are exactly these three;
// the caller places it in a job before it runs a single instruction, then resumes it.
// Answers the system's error code, 0 when started.
inline DWORD createSuspendedChild(const wchar_t* application, std::wstring& commandLine, const wchar_t* workingDir,
                                  HANDLE input, HANDLE output, HANDLE error, PROCESS_INFORMATION& started) {
  InheritedHandles inherited({input, output, error});
  if (!inherited.ready()) return GetLastError() != 0 ? GetLastError() : ERROR_INVALID_PARAMETER;
  STARTUPINFOEXW startup{};
  startup.StartupInfo.cb = sizeof startup;
  startup.StartupInfo.dwFlags = STARTF_USESTDHANDLES | STARTF_USESHOWWINDOW;
  startup.StartupInfo.wShowWindow = SW_HIDE;
  startup.StartupInfo.hStdInput = input;
  startup.StartupInfo.hStdOutput = output;
  startup.StartupInfo.hStdError = error;
  startup.lpAttributeList = inherited.list();
  if (!CreateProcessW(application, commandLine.data(), nullptr, nullptr, TRUE,
                      kHiddenChildFlags | CREATE_SUSPENDED | EXTENDED_STARTUPINFO_PRESENT, nullptr, workingDir,
                      &startup.StartupInfo, &started)) {
    return GetLastError();
  }
  return 0;
}

}  // namespace kv::platform::win
