#include "core/core_launcher.h"

#include <thread>
#include <utility>

namespace kv::core {
namespace {

class LocalChild final : public CoreChild {
 public:
  explicit LocalChild(std::unique_ptr<platform::ChildProcess> process) : process_(std::move(process)) {}
  int pid() const override { return process_->pid(); }
  bool running() const override { return process_->running(); }
  void stopTree() override { process_->stopTree(); }

 private:
  std::unique_ptr<platform::ChildProcess> process_;
};

}  // namespace

Result<std::shared_ptr<CoreChild>> LocalCoreLauncher::startWithInput(const platform::ChildSpec& spec,
                                                                     std::string config) {
  platform::ChildSpec piped = spec;
  piped.inputPipe = true;
  auto child = platform::ChildProcess::start(piped);
  if (!child) return child.error();
  std::unique_ptr<platform::ChildProcess> process = std::move(child).value();
  platform::ChildInput input = process->takeInput();
  if (!input.isOpen()) {
    process->stopTree();
    return makeError("创建配置管道失败：no pipe");
  }
  // Written from a thread of its own: a core that reads slowly must not hold up the start's
  // readiness wait, which also notices a core that exits without reading.
  std::thread([input = std::move(input), config = std::move(config)]() mutable {
    input.writeAll(config);
    input.close();
  }).detach();
  return std::shared_ptr<CoreChild>(std::make_shared<LocalChild>(std::move(process)));
}

Result<std::shared_ptr<CoreChild>> LocalCoreLauncher::start(const platform::ChildSpec& spec) {
  auto child = platform::ChildProcess::start(spec);
  if (!child) return child.error();
  return std::shared_ptr<CoreChild>(std::make_shared<LocalChild>(std::move(child).value()));
}

}  // namespace kv::core
