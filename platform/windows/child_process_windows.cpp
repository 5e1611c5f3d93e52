#include "platform/child_process.h"

#include "platform/windows_command_line.h"
#include "process_start.h"

namespace kv::platform {
namespace {

using win::UniqueHandle;

// What a child ended by stopTree reports: 128 + SIGKILL, as a killed child reads on Linux.
constexpr UINT kStoppedExitCode = 137;

ChildInput::NativeHandle toNative(HANDLE handle) {
  if (handle == nullptr || handle == INVALID_HANDLE_VALUE) return ChildInput::kNoHandle;
  return reinterpret_cast<ChildInput::NativeHandle>(handle);
}

HANDLE fromNative(ChildInput::NativeHandle handle) {
  return handle == ChildInput::kNoHandle ? nullptr : reinterpret_cast<HANDLE>(handle);
}

// Written at the child's own position from the start of the file (not appended), and
// shared, so the owner may read or empty the file while the child writes to it.
UniqueHandle openOutputFile(const std::filesystem::path& file) {
  SECURITY_ATTRIBUTES inherit{sizeof(SECURITY_ATTRIBUTES), nullptr, TRUE};
  return UniqueHandle(CreateFileW(file.c_str(), GENERIC_WRITE, FILE_SHARE_READ | FILE_SHARE_WRITE | FILE_SHARE_DELETE,
                                  &inherit, OPEN_ALWAYS, FILE_ATTRIBUTE_NORMAL, nullptr));
}

}  // namespace

bool ChildInput::writeAll(std::string_view data) {
  constexpr std::size_t kMostPerWrite = 1 << 20;
  while (!data.empty()) {
    if (handle_ == kNoHandle) return false;
    DWORD chunk = static_cast<DWORD>(std::min(data.size(), kMostPerWrite));
    DWORD written = 0;
    // A reader that went away fails the write (broken pipe); nothing is raised.
    if (!WriteFile(fromNative(handle_), data.data(), chunk, &written, nullptr)) return false;
    data.remove_prefix(written);
  }
  return true;
}

void ChildInput::close() {
  if (handle_ != kNoHandle) CloseHandle(fromNative(handle_));
  handle_ = kNoHandle;
}

Result<std::unique_ptr<ChildProcess>> ChildProcess::start(const ChildSpec& spec) {
  const std::string program = win::toUtf8(spec.executable.native());
  auto line = windowsCommandLine(program, spec.arguments);
  if (!line) return makeError("exec " + program + ": " + line.error().message);
  std::wstring commandLine = win::toWide(line.value());
  if (commandLine.empty()) return makeError("exec " + program + ": the command line is not valid UTF-8");

  UniqueHandle inputRead;
  UniqueHandle inputWrite;
  if (spec.inputPipe) {
    SECURITY_ATTRIBUTES inherit{sizeof(SECURITY_ATTRIBUTES), nullptr, TRUE};
    HANDLE readEnd = nullptr;
    HANDLE writeEnd = nullptr;
    if (!CreatePipe(&readEnd, &writeEnd, &inherit, 0)) return makeError("pipe: " + win::lastErrorText());
    inputRead.reset(readEnd);
    inputWrite.reset(writeEnd);
    // Our end stays ours: a copy in the child would keep its own input open forever.
    SetHandleInformation(inputWrite.get(), HANDLE_FLAG_INHERIT, 0);
  } else {
    inputRead = win::openNulDevice(GENERIC_READ);
    if (!inputRead) return makeError("NUL: " + win::lastErrorText());
  }
  UniqueHandle output = spec.outputFile.empty() ? win::openNulDevice(GENERIC_WRITE) : openOutputFile(spec.outputFile);
  if (!output) {
    return makeError((spec.outputFile.empty() ? std::string("NUL") : win::toUtf8(spec.outputFile.native())) + ": " +
                     win::lastErrorText());
  }

  const std::wstring workingDir = spec.workingDir.native();
  PROCESS_INFORMATION started{};
  DWORD failure =
      win::createSuspendedChild(spec.executable.c_str(), commandLine, workingDir.empty() ? nullptr : workingDir.c_str(),
                                inputRead.get(), output.get(), output.get(), started);
  if (failure != 0) return makeError("exec " + program + ": " + win::errorText(failure));
  UniqueHandle process(started.hProcess);
  UniqueHandle thread(started.hThread);

  // In the job before it runs, so every process it starts is in there with it. The job
  // ends the tree when we end, however we end; a child that could outlive us (the core,
  // holding the machine's routes) is not let run at all.
  UniqueHandle job = win::makeTreeJob(true);
  if (!job || !AssignProcessToJobObject(job.get(), process.get())) {
    DWORD error = GetLastError();
    TerminateProcess(process.get(), kStoppedExitCode);
    WaitForSingleObject(process.get(), INFINITE);
    return makeError("exec " + program + ": not started, as it could not be tied to our lifetime (job object: " +
                     win::errorText(error) + ")");
  }
  if (ResumeThread(thread.get()) == static_cast<DWORD>(-1)) {
    DWORD error = GetLastError();
    TerminateProcess(process.get(), kStoppedExitCode);
    WaitForSingleObject(process.get(), INFINITE);
    return makeError("exec " + program + ": " + win::errorText(error));
  }

  SystemHandles system{toNative(process.release()), toNative(job.release())};
  return std::unique_ptr<ChildProcess>(
      new ChildProcess(static_cast<int>(started.dwProcessId), toNative(inputWrite.release()), system));
}

ChildProcess::~ChildProcess() {
  stopTree();
  if (system_.job != ChildInput::kNoHandle) CloseHandle(fromNative(system_.job));
  if (system_.process != ChildInput::kNoHandle) CloseHandle(fromNative(system_.process));
}

ChildInput ChildProcess::takeInput() {
  std::lock_guard lock(reapMutex_);
  return std::move(input_);
}

bool ChildProcess::running() const {
  if (reaped_) return false;
  return WaitForSingleObject(fromNative(system_.process), 0) == WAIT_TIMEOUT;
}

void ChildProcess::stopTree() {
  std::lock_guard lock(reapMutex_);
  input_.close();
  // The job outlives the child, so its children are ended even when it has already exited.
  if (system_.job != ChildInput::kNoHandle) TerminateJobObject(fromNative(system_.job), kStoppedExitCode);
  if (reaped_) return;
  TerminateProcess(fromNative(system_.process), kStoppedExitCode);
  reap();
}

int ChildProcess::wait() {
  // Waits without the lock, so stopTree can still end the tree meanwhile.
  if (!reaped_) WaitForSingleObject(fromNative(system_.process), INFINITE);
  std::lock_guard lock(reapMutex_);
  reap();
  return exitStatus_;
}

void ChildProcess::reap() {
  if (reaped_) return;
  HANDLE process = fromNative(system_.process);
  DWORD code = 0;
  if (WaitForSingleObject(process, INFINITE) == WAIT_OBJECT_0 && GetExitCodeProcess(process, &code)) {
    exitStatus_ = static_cast<int>(code);
  }
  reaped_ = true;
}

}  // namespace kv::platform
