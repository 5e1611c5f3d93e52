/*
 * Runs the verified core for the helper. start checks the configuration and the console
 * descriptor, stops any current core, prepares the core pack and launches the core with the
 * configuration on standard input. The mutex guards both pack preparation and core_. stop moves
 * core_ out under the lock and ends it outside, so a slow stop does not hold the lock.
 */
#include "core_host.h"

#include <fcntl.h>
#include <sys/stat.h>

#include <utility>

#include "core_config_check.h"

namespace kv::tunhelper {

Result<void> checkConsoleDescriptor(int console) {
  struct stat info {};
  if (console < 0 || ::fstat(console, &info) != 0) return makeError("缺少内核控制台文件");
  if (!S_ISREG(info.st_mode)) return makeError("内核控制台不是普通文件");
  const int flags = ::fcntl(console, F_GETFL);
  // O_ACCMODE isolates the access mode, so a descriptor opened read-only is refused.
  if (flags < 0 || (flags & O_ACCMODE) == O_RDONLY) return makeError("内核控制台文件不可写");
  return {};
}

VerifiedCoreHost::VerifiedCoreHost(core::ProvisionSettings pack) : pack_(std::move(pack)) {}

VerifiedCoreHost::~VerifiedCoreHost() { stop(); }

Result<std::filesystem::path> VerifiedCoreHost::prepare() {
  std::lock_guard lock(mutex_);
  return core::ensureCore(pack_);
}

Result<int> VerifiedCoreHost::start(const std::string& config, int console) {
  if (auto checked = checkCoreConfig(config); !checked) return checked.error();
  if (auto usable = checkConsoleDescriptor(console); !usable) return usable.error();
  // A core already running is ended before the new one is launched.
  stop();
  std::lock_guard lock(mutex_);
  auto exe = core::ensureCore(pack_);
  if (!exe) return exe.error();
  platform::ChildSpec spec;
  spec.executable = exe.value();
  spec.arguments = {"run", "-c", "stdin:"};
  spec.workingDir = exe.value().parent_path();
  // The client's file, opened anew through the descriptor: the core writes at its own position.
  spec.outputFile = "/proc/self/fd/" + std::to_string(console);
  auto child = launcher_.startWithInput(spec, config);
  if (!child) return child.error();
  core_ = std::move(child).value();
  return core_->pid();
}

void VerifiedCoreHost::stop() {
  std::shared_ptr<core::CoreChild> ending;
  {
    std::lock_guard lock(mutex_);
    ending = std::move(core_);
  }
  if (ending) ending->stopTree();
}

std::optional<int> VerifiedCoreHost::running() {
  std::lock_guard lock(mutex_);
  if (!core_ || !core_->running()) return std::nullopt;
  return core_->pid();
}

}  // namespace kv::tunhelper
