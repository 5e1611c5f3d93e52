// What a forked child does between fork and exec, shared by every starter of programs.
// Only async-signal-safe calls: the parent's other threads are gone in the child.
#pragma once

#include <fcntl.h>
#include <sys/syscall.h>
#include <unistd.h>

namespace kv::platform::forkexec {

// The status a child ends with when it could not become the program.
inline constexpr int kSetupFailed = 127;

// Marks every handle above the standard three close-on-exec, so the program inherits none
// of ours (the report pipe, opened close-on-exec, closes at a successful exec).
inline void markInheritedHandlesCloseOnExec() {
#ifdef SYS_close_range
  constexpr unsigned kCloseRangeCloexec = 1U << 2;  // CLOSE_RANGE_CLOEXEC
  if (::syscall(SYS_close_range, 3U, ~0U, kCloseRangeCloexec) == 0) return;
#endif
  long maxHandles = ::sysconf(_SC_OPEN_MAX);
  if (maxHandles < 0 || maxHandles > 65536) maxHandles = 65536;
  for (int fd = 3; fd < maxHandles; ++fd) ::fcntl(fd, F_SETFD, FD_CLOEXEC);
}

// Tells the parent why the child failed, through the report pipe, and ends the child.
[[noreturn]] inline void reportAndExit(int reportHandle, int error) {
  ssize_t ignored = ::write(reportHandle, &error, sizeof error);
  (void)ignored;
  ::_exit(kSetupFailed);
}

}  // namespace kv::platform::forkexec
