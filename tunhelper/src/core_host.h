// The one core the helper runs for its client: the pack checked against the build's pinned
// digest and unpacked into a folder only root can write, started with the client's checked
// configuration on its standard input and its output in the client's own console file.
#pragma once

#include <filesystem>
#include <memory>
#include <mutex>
#include <optional>
#include <string>

#include "core/core_launcher.h"
#include "core/provision.h"
#include "platform/result.h"

namespace kv::tunhelper {

class CoreHost {
 public:
  virtual ~CoreHost() = default;
  // The verified core's path, downloading and unpacking it first when it is not there.
  virtual Result<std::filesystem::path> prepare() = 0;
  // `console` is a descriptor the client sent: the core's output goes to the file it names.
  // A running core is ended first. Answers the new core's process id.
  virtual Result<int> start(const std::string& config, int console) = 0;
  virtual void stop() = 0;
  // The running core's process id; none when no core runs.
  virtual std::optional<int> running() = 0;
};

class VerifiedCoreHost final : public CoreHost {
 public:
  // `pack` names the root-owned core folder, the pack's addresses and the pinned digest.
  explicit VerifiedCoreHost(core::ProvisionSettings pack);
  ~VerifiedCoreHost() override;

  Result<std::filesystem::path> prepare() override;
  Result<int> start(const std::string& config, int console) override;
  void stop() override;
  std::optional<int> running() override;

 private:
  std::mutex mutex_;
  const core::ProvisionSettings pack_;
  core::LocalCoreLauncher launcher_;
  std::shared_ptr<core::CoreChild> core_;
};

// Whether a descriptor a client sent may take the core's output: a regular file open for
// writing (a client can only send what it could write itself).
Result<void> checkConsoleDescriptor(int console);

}  // namespace kv::tunhelper
