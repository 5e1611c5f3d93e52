// The window's side of the helper: one connection, one request at a time. The helper takes
// back everything this connection changed when it closes.
#pragma once

#include <chrono>
#include <filesystem>
#include <memory>
#include <mutex>

#include "core/core_launcher.h"
#include "platform/command.h"
#include "platform/result.h"
#include "sysnet/routing_commands.h"
#include "tunhelper/protocol.h"

namespace kv::tunhelper {

// A reply that does not come by then means the helper is stuck; the route commands it runs
// have their own, shorter, limit. Preparing the core may download its pack first.
inline constexpr std::chrono::seconds kReplyLimit{40};
inline constexpr std::chrono::seconds kPrepareReplyLimit{600};

class HelperClient {
 public:
  // Connects on first use, and again after the helper went away (it has then taken back
  // everything the lost connection changed).
  explicit HelperClient(std::filesystem::path socket);
  // Connects now and checks that both sides speak the same version.
  static Result<std::unique_ptr<HelperClient>> connect(const std::filesystem::path& socket);
  ~HelperClient();
  HelperClient(const HelperClient&) = delete;
  HelperClient& operator=(const HelperClient&) = delete;

  // `descriptor` (-1: none) travels with the request; it stays ours.
  Result<Reply> call(const Request& request, int descriptor = -1);
  // A tunnel command from helperTunCommands(), as the router runs commands.
  platform::CommandOutcome runTunCommand(const sysnet::CommandLine& command);

 private:
  Result<void> connectLocked();
  Result<Reply> exchangeLocked(const Request& request, int descriptor);
  void dropLocked();

  const std::filesystem::path path_;
  std::mutex mutex_;
  int socket_ = -1;
  FrameReader reader_;
};

// Runs the core through the helper: the helper starts its own verified core with the
// configuration sent over the socket, and writes the core's output to the console file.
class HelperCoreLauncher final : public core::CoreLauncher {
 public:
  explicit HelperCoreLauncher(std::shared_ptr<HelperClient> helper) : helper_(std::move(helper)) {}
  Result<std::shared_ptr<core::CoreChild>> startWithInput(const platform::ChildSpec& spec, std::string config) override;
  // The helper never lets the core read a file the user chose.
  Result<std::shared_ptr<core::CoreChild>> start(const platform::ChildSpec& spec) override;

 private:
  std::shared_ptr<HelperClient> helper_;
};

// The helper's verified core: its path, downloaded and unpacked by the helper when needed.
Result<std::filesystem::path> prepareHelperCore(HelperClient& helper);

}  // namespace kv::tunhelper
