#include "platform/command.h"

#include <atomic>
#include <chrono>
#include <optional>
#include <string>
#include <vector>

#include "platform/windows_command_line.h"
#include "process_start.h"
#include "system_folder.h"

namespace kv::platform {
namespace {

using win::UniqueHandle;

constexpr DWORD kReadChunk = 4096;
constexpr DWORD kPipeBuffer = 64 * 1024;
constexpr UINT kOverranExitCode = 1;

// Both ends of the command's output pipe. Our end is overlapped so a read can be
// given up at the time limit; an anonymous pipe cannot be read that way.
struct OutputPipe {
  UniqueHandle ours;
  UniqueHandle theirs;
};

std::optional<OutputPipe> makeOutputPipe(std::string& failure) {
  static std::atomic<unsigned> counter{0};
  const std::wstring name = L"\\\\.\\pipe\\kv-capture-" + std::to_wstring(GetCurrentProcessId()) + L"-" +
                            std::to_wstring(counter.fetch_add(1)) + L"-" + std::to_wstring(GetTickCount64());
  OutputPipe pipe;
  // One instance only, and the first: once our child end is connected nobody else can join.
  pipe.ours.reset(CreateNamedPipeW(name.c_str(), PIPE_ACCESS_INBOUND | FILE_FLAG_OVERLAPPED | FILE_FLAG_FIRST_PIPE_INSTANCE,
                                   PIPE_TYPE_BYTE | PIPE_READMODE_BYTE | PIPE_WAIT | PIPE_REJECT_REMOTE_CLIENTS, 1, 0,
                                   kPipeBuffer, 0, nullptr));
  if (!pipe.ours) {
    failure = win::lastErrorText();
    return std::nullopt;
  }
  SECURITY_ATTRIBUTES inherit{sizeof(SECURITY_ATTRIBUTES), nullptr, TRUE};
  pipe.theirs.reset(
      CreateFileW(name.c_str(), GENERIC_WRITE, 0, &inherit, OPEN_EXISTING, FILE_ATTRIBUTE_NORMAL, nullptr));
  if (!pipe.theirs) {
    failure = win::lastErrorText();
    return std::nullopt;
  }
  return pipe;
}

DWORD millisecondsUntil(std::chrono::steady_clock::time_point deadline) {
  auto left = std::chrono::duration_cast<Milliseconds>(deadline - std::chrono::steady_clock::now()).count();
  return left <= 0 ? 0 : static_cast<DWORD>(std::min<long long>(left, INFINITE - 1));
}

// Reads until every writer has closed the pipe (true) or the deadline passes (false).
bool readUntilClosed(HANDLE pipe, HANDLE event, std::chrono::steady_clock::time_point deadline, std::string& output) {
  char buffer[kReadChunk];
  for (;;) {
    OVERLAPPED pending{};
    pending.hEvent = event;
    ResetEvent(event);
    if (!ReadFile(pipe, buffer, sizeof buffer, nullptr, &pending)) {
      DWORD error = GetLastError();
      if (error != ERROR_IO_PENDING) return true;  // closed (broken pipe) or unreadable
      if (WaitForSingleObject(event, millisecondsUntil(deadline)) != WAIT_OBJECT_0) {
        CancelIoEx(pipe, &pending);
        DWORD ignored = 0;
        GetOverlappedResult(pipe, &pending, &ignored, TRUE);  // the buffer is ours again only after this
        return false;
      }
    }
    DWORD got = 0;
    if (!GetOverlappedResult(pipe, &pending, &got, FALSE)) return true;
    output.append(buffer, got);
  }
}

}  // namespace

CommandOutcome runCapture(const std::string& program, const std::vector<std::string>& arguments,
                          Milliseconds timeLimit) {
  CommandOutcome outcome;
  // A bare name is one of the system's own programs, never whatever the search path finds first.
  std::wstring application = win::isBareProgramName(program) ? win::systemProgramPath(program) : win::toWide(program);
  if (application.empty()) {
    outcome.error = makeError(program + ": the program name is not valid here");
    return outcome;
  }
  auto line = windowsCommandLine(win::toUtf8(application), arguments);
  if (!line) {
    outcome.error = makeError(program + ": " + line.error().message);
    return outcome;
  }
  std::wstring commandLine = win::toWide(line.value());
  if (commandLine.empty()) {
    outcome.error = makeError(program + ": the command line is not valid UTF-8");
    return outcome;
  }
  std::string failure;
  auto pipe = makeOutputPipe(failure);
  if (!pipe) {
    outcome.error = makeError(program + ": " + failure);
    return outcome;
  }
  UniqueHandle input = win::openNulDevice(GENERIC_READ);
  UniqueHandle readEvent(CreateEventW(nullptr, TRUE, FALSE, nullptr));
  if (!input || !readEvent) {
    outcome.error = makeError(program + ": " + win::lastErrorText());
    return outcome;
  }

  PROCESS_INFORMATION started{};
  DWORD error = win::createSuspendedChild(application.c_str(), commandLine, nullptr, input.get(), pipe->theirs.get(),
                                          pipe->theirs.get(), started);
  // Only the command holds the write end now, so the pipe closes when it (and its children) end.
  pipe->theirs.reset();
  input.reset();
  if (error != 0) {
    outcome.error = makeError(program + ": " + win::errorText(error));
    return outcome;
  }
  UniqueHandle process(started.hProcess);
  UniqueHandle thread(started.hThread);
  // A job of its own, so a command that overruns is stopped together with its children.
  UniqueHandle job = win::makeTreeJob(false);
  if (job && !AssignProcessToJobObject(job.get(), process.get())) job.reset();
  if (ResumeThread(thread.get()) == static_cast<DWORD>(-1)) {
    outcome.error = makeError(program + ": " + win::lastErrorText());
    TerminateProcess(process.get(), kOverranExitCode);
    return outcome;
  }

  const auto deadline = std::chrono::steady_clock::now() + timeLimit;
  bool overran = !readUntilClosed(pipe->ours.get(), readEvent.get(), deadline, outcome.output);
  // A command may close its output and still run on; it gets the rest of its time.
  if (!overran && WaitForSingleObject(process.get(), millisecondsUntil(deadline)) != WAIT_OBJECT_0) overran = true;
  if (overran) {
    if (job) TerminateJobObject(job.get(), kOverranExitCode);
    TerminateProcess(process.get(), kOverranExitCode);
    WaitForSingleObject(process.get(), INFINITE);
    outcome.error = makeError(program + ": time limit of " + std::to_string(timeLimit.count()) + " ms exceeded");
    return outcome;
  }
  DWORD status = 0;
  if (!GetExitCodeProcess(process.get(), &status)) {
    outcome.error = makeError(program + ": " + win::lastErrorText());
  } else if (status != 0) {
    outcome.error = makeError("exit status " + std::to_string(status));
  }
  return outcome;
}

}  // namespace kv::platform
