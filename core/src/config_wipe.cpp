// The core's configuration holds the node's secrets in clear. Once the core has read
// it, every copy goes: the file handed over, stray copies in the core folder, the
// console that may echo it, and the self-test's files.
#include "core/core_manager.h"

#include <cstdio>
#include <thread>

#include "core/pack.h"
#include "core/process_list.h"
#include "text/ascii_case.h"

namespace kv::core {
namespace {

namespace fs = std::filesystem;

bool lowerNameIsConfig(const std::string& name) {
  std::string lower = text::toLowerAscii(name);
  return lower == kConfigFileName || lower.starts_with(std::string(kConfigFileName) + ".");
}

}  // namespace

void CoreManager::wipeLater() {
  {
    std::lock_guard lock(tasksMutex_);
    ++pendingTasks_;
  }
  std::thread([this] {
    clock_.sleepFor(kFileModeWipeDelay, &tasksScope_);
    wipeSecrets();
    std::lock_guard lock(tasksMutex_);
    --pendingTasks_;
    tasksDone_.notify_all();
  }).detach();
}

void CoreManager::wipeSecrets() {
  std::error_code ignored;
  fs::path configPath;
  {
    std::lock_guard lock(mu_);
    configPath = configPath_;
    if (consoleFile_) {
      std::fflush(consoleFile_.get());
      fs::resize_file(consolePath(), 0, ignored);
    }
  }
  if (!configPath.empty()) fs::remove(configPath, ignored);
  removeConfigCopies(coreDir_);
  for (const char* name : {"selftest.json", "selftest.out", "selftest-xray.json", "xray-console.log"}) {
    fs::remove(dataDir_ / name, ignored);
  }
}

void removeConfigCopies(const fs::path& coreDir) {
  std::error_code ignored;
  for (auto it = fs::recursive_directory_iterator(coreDir, ignored); it != fs::recursive_directory_iterator();
       it.increment(ignored)) {
    if (ignored) break;
    if (it->is_regular_file(ignored) && lowerNameIsConfig(it->path().filename().string())) {
      fs::remove(it->path(), ignored);
    }
  }
}

}  // namespace kv::core
