// The manager's construction, its teardown and the settings the session gives it
// before a start. Starting and stopping the child, its console, its metrics and the
// wipe of its configuration each have a file of their own.
#include "core/core_manager.h"

namespace kv::core {

namespace fs = std::filesystem;

CoreManager::CoreManager(const Clock& clock, fs::path coreDir, fs::path dataDir,
                         std::shared_ptr<CoreLauncher> launcher)
    : clock_(clock), coreDir_(std::move(coreDir)), dataDir_(std::move(dataDir)), launcher_(std::move(launcher)) {}

CoreManager::~CoreManager() {
  tasksScope_.cancel();
  std::unique_lock lock(tasksMutex_);
  tasksDone_.wait(lock, [this] { return pendingTasks_ == 0; });
  lock.unlock();
  Stop();
}

void CoreManager::setPaths(fs::path exePath, fs::path configPath) {
  std::lock_guard lock(mu_);
  exePath_ = std::move(exePath);
  configPath_ = std::move(configPath);
}

fs::path CoreManager::exePath() const {
  std::lock_guard lock(mu_);
  return exePath_;
}

void CoreManager::setPorts(int metricsPort, int probePort) {
  std::lock_guard lock(mu_);
  metricsPort_ = metricsPort;
  probePort_ = probePort;
}

int CoreManager::metricsPort() const {
  std::lock_guard lock(mu_);
  return metricsPort_;
}

int CoreManager::probePort() const {
  std::lock_guard lock(mu_);
  return probePort_;
}

}  // namespace kv::core
