// Helpers shared by the core's integration tests.
#pragma once

#include <signal.h>
#include <sys/wait.h>
#include <unistd.h>

#include <chrono>
#include <filesystem>
#include <fstream>
#include <functional>
#include <string>
#include <thread>

#include "support/temp_dir.h"
#include "support/wait.h"

namespace kv::test {

// Alive means present and not a zombie.
inline bool processAlive(int pid) {
  // A pid whose stat file cannot be opened has exited or never existed, so it counts as not alive.
  std::ifstream stat("/proc/" + std::to_string(pid) + "/stat");
  if (!stat) return false;
  std::string text((std::istreambuf_iterator<char>(stat)), std::istreambuf_iterator<char>());
  // The state letter sits two characters past the last ')', so a ')' or blank inside the command
  // name cannot shift it; 'Z' and 'X' count as not alive.
  auto close = text.rfind(')');
  return close != std::string::npos && close + 2 < text.size() && text[close + 2] != 'Z' && text[close + 2] != 'X';
}

// Rereads the file through waitFor until it parses to a positive integer, then returns that value.
inline int readPid(const std::filesystem::path& file) {
  int pid = 0;
  waitFor([&] {
    std::ifstream in(file);
    return static_cast<bool>(in >> pid) && pid > 0;
  });
  return pid;
}

}  // namespace kv::test
