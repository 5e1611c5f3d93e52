// Who runs the core's process for the manager: this process itself, or — where the window
// runs as the desktop user — the privileged helper, which runs only its own verified core.
#pragma once

#include <memory>
#include <string>

#include "platform/child_process.h"
#include "platform/result.h"

namespace kv::core {

// The running core as the manager sees it, whoever started it.
class CoreChild {
 public:
  virtual ~CoreChild() = default;
  virtual int pid() const = 0;
  virtual bool running() const = 0;
  // Ends the core and everything it started; returns once it is gone.
  virtual void stopTree() = 0;
};

class CoreLauncher {
 public:
  virtual ~CoreLauncher() = default;
  // Starts the core described by `spec` with `config` written to its standard input, which
  // then closes. The configuration never touches the disk on this path.
  virtual Result<std::shared_ptr<CoreChild>> startWithInput(const platform::ChildSpec& spec, std::string config) = 0;
  // Starts the core reading its configuration from a file named in its arguments; a
  // launcher that never lets the core read a caller's file answers with the reason.
  virtual Result<std::shared_ptr<CoreChild>> start(const platform::ChildSpec& spec) = 0;
};

// Runs the core as a child of this process.
class LocalCoreLauncher final : public CoreLauncher {
 public:
  Result<std::shared_ptr<CoreChild>> startWithInput(const platform::ChildSpec& spec, std::string config) override;
  Result<std::shared_ptr<CoreChild>> start(const platform::ChildSpec& spec) override;
};

}  // namespace kv::core
