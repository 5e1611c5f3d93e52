// The window's side of the helper: one connection, one request at a time. The helper takes
// back everything this connection changed when it closes.
#pragma once

#include <chrono>
#include <filesystem>
#include <mutex>

#include "platform/command.h"
#include "platform/result.h"
#include "sysnet/routing_commands.h"
#include "tunhelper/protocol.h"

namespace kv::tunhelper {

inline constexpr const char* kDefaultSocketPath = "/run/kelvoravpn/helper.sock";
// A reply that does not come by then means the helper is stuck; the route commands it runs
// have their own, shorter, limit.
inline constexpr std::chrono::seconds kReplyLimit{40};

class HelperClient {
 public:
  // Connects and checks that both sides speak the same version.
  static Result<std::unique_ptr<HelperClient>> connect(const std::filesystem::path& socket);
  ~HelperClient();
  HelperClient(const HelperClient&) = delete;
  HelperClient& operator=(const HelperClient&) = delete;

  Result<Reply> call(const Request& request);
  // A tunnel command from helperTunCommands(), as the router runs commands.
  platform::CommandOutcome runTunCommand(const sysnet::CommandLine& command);

 private:
  explicit HelperClient(int socket) : socket_(socket) {}

  std::mutex mutex_;
  int socket_;
  FrameReader reader_;
};

}  // namespace kv::tunhelper
