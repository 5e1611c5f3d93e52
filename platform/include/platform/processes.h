// Questions about the processes running on this machine.
#pragma once

#include <optional>
#include <string>
#include <vector>

namespace kv::platform {

struct ProcessInfo {
  int pid = 0;
  int parentPid = 0;
  // The executable's file name as the system lists it, letter case kept.
  std::string name;
  // A kernel thread (Linux): it runs no program file, so no rule can ever match it.
  bool kernelThread = false;
};

// A snapshot of all processes, in the system's order; nothing when it cannot be taken.
std::optional<std::vector<ProcessInfo>> processSnapshot();

// Full path of a process's executable; empty when it may not be read.
std::string processImagePath(int pid);

// CPU time (user and system) a process has used so far; nothing when unreadable.
std::optional<double> processCpuSeconds(int pid);

// Ends a process at once (not a child of ours); false when it could not be signalled.
bool killProcess(int pid);

}  // namespace kv::platform
