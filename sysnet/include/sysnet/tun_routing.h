// Completing the system side of the tunnel: the TUN adapter's address, host routes that
// keep the node, the API host and the resolvers off the tunnel, a default route through
// the adapter and its resolver; and removing them again.
#pragma once

#include <array>
#include <cstdint>
#include <functional>
#include <mutex>
#include <optional>
#include <string>
#include <vector>

#include "platform/command.h"
#include "platform/result.h"
#include "platform/timing.h"
#include "sysnet/adapters.h"
#include "sysnet/addresses.h"
#include "sysnet/routing_commands.h"

namespace kv::sysnet {

class ChangeRecord;
struct SystemChanges;

// How long the core may take to bring its adapter up, and how often to look.
inline constexpr Milliseconds kTunAdapterWait{60'000};
inline constexpr Milliseconds kTunAdapterPoll{1'000};
inline constexpr int kConsoleTailLines = 4;
inline constexpr const char* kTunSetupCancelled = "隧道路由设置已取消";
// Plain resolvers the core's DNS uses; they must never be reached through the tunnel.
inline constexpr std::array<const char*, 2> kPlainResolvers = {"223.5.5.5", "119.29.29.29"};

struct GatewayMetric {
  std::string gateway;  // empty when no usable default route was found
  std::int64_t metric = 0;

  bool operator==(const GatewayMetric&) const = default;
};

// The gateway and metric of the best default route not leaving by a tunnel adapter.
// Rows whose gateway is no IPv4 address (the on-link form in any language) name no
// gateway to route through and are passed over. Missing routes give {"", 0}; no usable
// row gives {"", kRouteMetricBound}.
GatewayMetric chooseGatewayMetric(const std::vector<AdapterInfo>& adapters,
                                  const std::optional<std::vector<DefaultRoute>>& routes);
GatewayMetric physicalGatewayMetric();

// What the router needs from the system; tests hand in their own.
struct TunRoutingDeps {
  std::function<platform::CommandOutcome(const CommandLine&)> run;
  std::function<Result<std::uint32_t>()> tunIndex;
  std::function<GatewayMetric()> gateway;
  std::function<std::vector<std::string>(const std::string&)> resolveIPv4;
  std::function<std::string()> apiHost;
  // The core's last console lines, for the message when its adapter never shows up.
  std::function<std::string(int)> consoleTail;
  const TunCommandSet* commands = nullptr;
  const Clock* clock = nullptr;
  // Where each route is written down before it is added; none: not recorded.
  ChangeRecord* record = nullptr;
};

// The running system's answers, commands and clock; `apiHost` is the service's host, kept
// outside the tunnel.
TunRoutingDeps systemTunRoutingDeps(std::string apiHost, std::function<std::string(int)> consoleTail,
                                    const Clock& clock = realClock());

// One per process: it remembers what it added so the teardown removes exactly that.
class TunRouter {
 public:
  explicit TunRouter(TunRoutingDeps deps);
  TunRouter(const TunRouter&) = delete;
  TunRouter& operator=(const TunRouter&) = delete;

  // `server` is the node's address text. Fails with the lookup error when the adapter
  // never appears, or with "默认路由添加失败，流量不会走隧道"; other failing steps are logged.
  // A cancelled `cancel` ends the wait for the adapter at once, with nothing changed.
  Result<void> setupTunRouting(const std::string& server, const CancelScope* cancel = nullptr);
  // Runs no command when nothing is remembered.
  void teardownTunRouting();

 private:
  platform::CommandOutcome run(const CommandLine& command) const;
  void note(const std::function<void(SystemChanges&)>& change) const;

  TunRoutingDeps deps_;
  std::mutex mutex_;  // held for a whole setup or teardown
  bool defaultRouteAdded_ = false;
  std::uint32_t tunIndex_ = 0;
  std::vector<std::string> bypassRoutes_;
};

}  // namespace kv::sysnet
