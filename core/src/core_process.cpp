// Starting and stopping the core's child: the configuration goes in through a pipe,
// or through a file readable by the user alone when the core refuses the pipe;
// readiness is a console line or a metrics answer within the start deadline.
#include "core/core_manager.h"


#include "platform/processes.h"
#include "platform/system.h"
#include "store/files.h"
#include "store/log.h"

namespace kv::core {

namespace fs = std::filesystem;

Result<void> CoreManager::Start(const std::string& config) {
  Stop();
  auto scope = std::make_shared<CancelScope>();
  {
    std::lock_guard lock(mu_);
    startScope_ = scope;
  }
  auto started = startViaPipe(config, scope);
  if (started || scope->cancelled()) return started;
  logf("stdin 方式启动内核失败（{}），回退到临时文件方式", started.error().message);
  return startViaFile(config, scope);
}

platform::ChildSpec CoreManager::childSpec(std::vector<std::string> arguments, const ConsoleFile& console) const {
  platform::ChildSpec spec;
  spec.executable = exePath();
  spec.arguments = std::move(arguments);
  spec.workingDir = spec.executable.parent_path();
  if (console) spec.outputFile = consolePath();
  return spec;
}

CoreManager::ConsoleFile CoreManager::openConsole() const {
  std::error_code ignored;
  fs::create_directories(coreDir_, ignored);
  return ConsoleFile(platform::openFile(consolePath(), "w+"));
}

bool CoreManager::record(std::shared_ptr<CoreChild> child, ConsoleFile console,
                         const std::shared_ptr<CancelScope>& scope) {
  std::shared_ptr<CoreChild> replaced;
  bool current = false;
  {
    std::lock_guard lock(mu_);
    // Stop takes the scope away before cancelling it, so either test catches a Stop.
    current = startScope_ == scope && !scope->cancelled();
    if (current) {
      replaced = std::move(cmd_);
      cmd_ = std::move(child);
      consoleFile_ = std::move(console);
    } else {
      replaced = std::move(child);
    }
  }
  // A child from an earlier attempt, or one nobody wants any more, is ended outside the lock.
  if (replaced) replaced->stopTree();
  return current;
}

Result<void> CoreManager::startViaPipe(const std::string& config, const std::shared_ptr<CancelScope>& scope) {
  // Wiped before the core starts, so clearing the console cannot erase a readiness line
  // the new core already printed.
  wipeSecrets();
  ConsoleFile console = openConsole();
  auto child = launcher_->startWithInput(childSpec({"run", "-c", "stdin:"}, console), config);
  if (!child) {
    const std::string& reason = child.error().message;
    return makeError(reason.starts_with("创建配置管道失败") ? reason : "内核启动失败：" + reason);
  }
  if (!record(std::move(child).value(), std::move(console), scope)) return makeError(kStartCancelled);
  return waitStarted(true, *scope);
}

Result<void> CoreManager::startViaFile(const std::string& config, const std::shared_ptr<CancelScope>& scope) {
  if (scope->cancelled()) return makeError(kStartCancelled);
  fs::path configPath;
  {
    std::lock_guard lock(mu_);
    configPath = configPath_;
  }
  {
    std::error_code ignored;
    fs::create_directories(configPath.parent_path(), ignored);
    fs::remove(configPath, ignored);
    // Readable by the user alone before the secret goes in, and close-on-exec.
    if (auto written = replaceFile(configPath, config); !written) return written;
  }
  ConsoleFile console = openConsole();
  auto child = launcher_->start(childSpec({"run", "-c", configPath.string()}, console));
  if (!child) {
    std::error_code ignored;
    fs::remove(configPath, ignored);
    return makeError("内核启动失败：" + child.error().message);
  }
  const bool recorded = record(std::move(child).value(), std::move(console), scope);
  wipeLater();
  if (!recorded) return makeError(kStartCancelled);
  return waitStarted(false, *scope);
}

Result<void> CoreManager::waitStarted(bool strict, const CancelScope& scope) {
  const SteadyTime deadline = clock_.now() + kStartDeadline;
  while (clock_.now() < deadline) {
    if (scope.cancelled()) return makeError(kStartCancelled);
    if (!Running()) return makeError("内核已退出：" + consoleTailOrLog());
    if (metricsReady() || logSaysStarted()) {
      appendLog("内核已启动");
      wipeSecrets();
      return {};
    }
    clock_.sleepFor(kStartPollInterval, &scope);
  }
  if (scope.cancelled()) return makeError(kStartCancelled);
  if (Running()) {
    if (strict) {
      std::string tail = ConsoleTail(kMessageTailLines);
      // The start itself goes on with the file attempt, so only the child ends here.
      endChild();
      return makeError("内核未在 45 秒内就绪，最近输出：" + tail);
    }
    appendLog("内核启动超时，但进程仍在运行（内核最近输出：" + ConsoleTail(kMessageTailLines) + "）");
    return {};
  }
  return makeError("内核启动失败：" + consoleTailOrLog());
}

void CoreManager::Stop() {
  std::shared_ptr<CancelScope> starting;
  {
    std::lock_guard lock(mu_);
    starting = std::move(startScope_);
  }
  if (starting) starting->cancel();
  endChild();
}

void CoreManager::endChild() {
  std::shared_ptr<CoreChild> child;
  {
    std::lock_guard lock(mu_);
    child = std::move(cmd_);
    cmd_.reset();
    consoleFile_.reset();
  }
  if (child) child->stopTree();
}

bool CoreManager::Running() const {
  std::shared_ptr<CoreChild> child;
  {
    std::lock_guard lock(mu_);
    child = cmd_;
  }
  return child && child->running();
}

int CoreManager::Pid() const {
  std::lock_guard lock(mu_);
  return cmd_ ? cmd_->pid() : 0;
}

std::pair<bool, double> coreCPUSeconds(const CoreManager& manager) {
  int pid = manager.Pid();
  if (pid == 0) return {false, 0.0};
  auto seconds = platform::processCpuSeconds(pid);
  if (!seconds) return {false, 0.0};
  return {true, *seconds};
}

}  // namespace kv::core
