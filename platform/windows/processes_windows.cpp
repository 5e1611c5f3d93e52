/*
 * Lists running processes and reads or ends one by its pid. The snapshot comes from Toolhelp and
 * needs no per-process access; the other calls each open the pid themselves, with limited query
 * rights for reading and terminate rights for killing, and the UniqueHandle closes it on return. A
 * pid of zero or below is refused before any open.
 */
#include "platform/processes.h"

#include "handle.h"
#include "wide_text.h"

#include <tlhelp32.h>  // after <windows.h>, which it needs

namespace kv::platform {
namespace {

using win::UniqueHandle;

// The Win32 path of an executable is read into this many UTF-16 units; a longer one
// counts as unreadable.
constexpr DWORD kImagePathUnits = MAX_PATH;
constexpr double kFileTimeUnitsPerSecond = 10'000'000.0;
constexpr UINT kKilledExitCode = 1;

UniqueHandle openForQuery(int pid) {
  if (pid <= 0) return {};
  return UniqueHandle(OpenProcess(PROCESS_QUERY_LIMITED_INFORMATION, FALSE, static_cast<DWORD>(pid)));
}

// FILETIME counts 100-nanosecond units, so 25,000,000 units read as 2.5 seconds.
double seconds(const FILETIME& time) {
  ULARGE_INTEGER units;
  units.LowPart = time.dwLowDateTime;
  units.HighPart = time.dwHighDateTime;
  return static_cast<double>(units.QuadPart) / kFileTimeUnitsPerSecond;
}

}  // namespace

std::optional<std::vector<ProcessInfo>> processSnapshot() {
  UniqueHandle snapshot(CreateToolhelp32Snapshot(TH32CS_SNAPPROCESS, 0));
  if (!snapshot) return std::nullopt;
  PROCESSENTRY32W entry{};
  entry.dwSize = sizeof entry;
  // A failed snapshot or first read gives nullopt rather than an empty list.
  if (!Process32FirstW(snapshot.get(), &entry)) return std::nullopt;
  std::vector<ProcessInfo> processes;
  do {
    ProcessInfo info;
    info.pid = static_cast<int>(entry.th32ProcessID);
    info.parentPid = static_cast<int>(entry.th32ParentProcessID);
    info.name = win::toUtf8(std::wstring_view(entry.szExeFile, wcsnlen(entry.szExeFile, MAX_PATH)));
    processes.push_back(std::move(info));
    entry.dwSize = sizeof entry;
  } while (Process32NextW(snapshot.get(), &entry));
  return processes;
}

std::string processImagePath(int pid) {
  UniqueHandle process = openForQuery(pid);
  if (!process) return {};
  wchar_t path[kImagePathUnits];
  DWORD length = kImagePathUnits;
  // A path that does not fit in kImagePathUnits fails the call and reads as empty, as does any
  // process that cannot be opened.
  if (!QueryFullProcessImageNameW(process.get(), 0, path, &length)) return {};
  return win::toUtf8(std::wstring_view(path, length));
}

std::optional<double> processCpuSeconds(int pid) {
  UniqueHandle process = openForQuery(pid);
  if (!process) return std::nullopt;
  FILETIME created;
  FILETIME exited;
  FILETIME kernel;
  FILETIME user;
  if (!GetProcessTimes(process.get(), &created, &exited, &kernel, &user)) return std::nullopt;
  // Time spent in kernel and user mode together; the start and exit times are not used.
  return seconds(kernel) + seconds(user);
}

bool killProcess(int pid) {
  if (pid <= 0) return false;
  UniqueHandle process(OpenProcess(PROCESS_TERMINATE, FALSE, static_cast<DWORD>(pid)));
  return process && TerminateProcess(process.get(), kKilledExitCode);
}

}  // namespace kv::platform
