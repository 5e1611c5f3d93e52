// What the Windows tests of processes and children share: the helper program, a
// patient wait, and a look at whether a process is still there.
#pragma once

#include <windows.h>

#include <chrono>
#include <filesystem>
#include <string>
#include <thread>

#include "../../support/temp_dir.h"
#include "../../support/wait.h"
#include "platform/processes.h"

namespace kv::test {

inline std::filesystem::path ownExecutable() {
  std::wstring buffer(32768, L'\0');
  DWORD length = GetModuleFileNameW(nullptr, buffer.data(), static_cast<DWORD>(buffer.size()));
  buffer.resize(length);
  return buffer;
}

// kv_test_child.exe (helpers/kv_test_child.cpp), built next to the test executable.
inline std::filesystem::path childHelper() { return ownExecutable().parent_path() / "kv_test_child.exe"; }

inline bool listedInSnapshot(int pid) {
  auto snapshot = platform::processSnapshot();
  if (!snapshot) return false;
  for (const auto& process : *snapshot) {
    if (process.pid == pid) return true;
  }
  return false;
}

inline int readPid(const std::filesystem::path& file) {
  try {
    return std::stoi(readFile(file));
  } catch (const std::exception&) {
    return 0;
  }
}

}  // namespace kv::test
