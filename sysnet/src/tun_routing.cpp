/*
 * Finds the physical default gateway with the lowest metric and routes the machine's traffic into
 * a TUN adapter. setupTunRouting first waits for the adapter and addresses it. It then routes the
 * server, the API host and the plain resolvers through the physical gateway, adds a default route
 * through the adapter and sets its DNS. teardownTunRouting removes what setup remembered. All
 * system access goes through TunRoutingDeps, so commands, lookups and the clock can be replaced. A
 * mutex keeps setup and teardown apart. Routes are written to the optional change record before
 * they are added, so an interrupted run still leaves a list of what to remove.
 */
#include "sysnet/tun_routing.h"

#include <algorithm>
#include <map>
#include <set>

#include "store/log.h"
#include "sysnet/change_record.h"
#include "sysnet/route_print.h"
#include "sysnet/text.h"
#include "text/trim.h"

namespace kv::sysnet {
namespace {

bool contains(const std::vector<std::string>& items, const std::string& item) {
  return std::find(items.begin(), items.end(), item) != items.end();
}

std::string errorText(const platform::CommandOutcome& outcome) {
  return outcome.error ? outcome.error->message : std::string();
}

}  // namespace

// Without a route list, the result is a default-constructed GatewayMetric. A route is skipped if
// its gateway is on-link or not an IPv4 literal, or if its interface address belongs to a tunnel
// adapter, either directly or through that address's adapter index. Of the remaining routes, the
// lowest parsed metric wins. Only a strictly smaller metric replaces the best, so on a tie the
// earlier route stays.
GatewayMetric chooseGatewayMetric(const std::vector<AdapterInfo>& adapters,
                                  const std::optional<std::vector<DefaultRoute>>& routes) {
  if (!routes) return {};
  std::set<std::string> tunnelAddresses;
  std::set<std::uint32_t> tunnelIndexes;
  for (const auto& adapter : adapters) {
    if (!isTunnelAdapter(adapter)) continue;
    tunnelIndexes.insert(adapter.Index);
    tunnelAddresses.insert(adapter.IPs.begin(), adapter.IPs.end());
  }
  std::map<std::string, std::uint32_t> indexOfAddress;
  for (const auto& adapter : adapters) {
    // If two adapters list the same address, the later adapter's index is the one kept.
    for (const auto& ip : adapter.IPs) indexOfAddress[ip] = adapter.Index;
  }
  // If no route qualifies, or no metric parses below kRouteMetricBound, the gateway stays empty
  // and the metric stays at the bound.
  GatewayMetric best{{}, kRouteMetricBound};
  for (const auto& route : *routes) {
    if (route.gateway == kOnLinkGateway || !isIPv4Literal(route.gateway)) continue;
    if (tunnelAddresses.count(route.interfaceAddress) != 0) continue;
    if (auto found = indexOfAddress.find(route.interfaceAddress);
        found != indexOfAddress.end() && tunnelIndexes.count(found->second) != 0) {
      continue;
    }
    auto metric = parseMetric(route.metric);
    if (!metric || *metric >= best.metric) continue;
    best = {route.gateway, *metric};
  }
  return best;
}

GatewayMetric physicalGatewayMetric() {
  auto routes = readDefaultRoutes();
  // If default routes cannot be read, adapters are never enumerated.
  if (!routes) return {};
  return chooseGatewayMetric(platform::enumAdapters(), routes);
}

// Builds the dependencies that talk to the real system. The API host is captured by value. Only
// the clock's address is kept, so the clock must outlive the deps. No change record is set here,
// so note does nothing unless a caller supplies one.
TunRoutingDeps systemTunRoutingDeps(std::string apiHost, std::function<std::string(int)> consoleTail,
                                    const Clock& clock) {
  TunRoutingDeps deps;
  deps.run = [](const CommandLine& command) { return platform::runCapture(command.program, command.arguments); };
  deps.tunIndex = [] { return tunInterfaceIndex(kTunAdapterName); };
  deps.gateway = physicalGatewayMetric;
  deps.resolveIPv4 = [](const std::string& host) { return resolveIPv4List(host); };
  deps.apiHost = [host = std::move(apiHost)] { return host; };
  deps.consoleTail = std::move(consoleTail);
  deps.commands = &hostTunCommands();
  deps.clock = &clock;
  return deps;
}

TunRouter::TunRouter(TunRoutingDeps deps) : deps_(std::move(deps)) {}

platform::CommandOutcome TunRouter::run(const CommandLine& command) const { return deps_.run(command); }

void TunRouter::note(const std::function<void(SystemChanges&)>& change) const {
  if (deps_.record) deps_.record->update(change);
}

// Cancellation is checked only between polls for the adapter; once the adapter is found, every
// later step runs to the end. A failure to set the address, add a host route or set DNS is only
// logged. An error is returned only on an adapter timeout, a cancel, or when neither way adds the
// default route.
Result<void> TunRouter::setupTunRouting(const std::string& server, const CancelScope* cancel) {
  std::lock_guard lock(mutex_);
  const TunCommandSet& commands = *deps_.commands;
  const Clock& clock = *deps_.clock;

  const auto deadline = clock.now() + kTunAdapterWait;
  std::uint32_t tunIndex = 0;
  while (true) {
    auto found = deps_.tunIndex();
    if (found) {
      tunIndex = found.value();
      break;
    }
    // The deadline is checked only after a failed lookup, so a lookup that succeeds on the last
    // poll still counts. On timeout, the lookup's last error is returned.
    if (clock.now() >= deadline) {
      std::string tail = deps_.consoleTail ? deps_.consoleTail(kConsoleTailLines) : std::string();
      logf("等待隧道网卡超时：{}（内核输出：{}）", found.error().message, tail);
      return found.error();
    }
    // A disconnect meanwhile must not wait out the minute, nor leave routes behind it.
    if (!clock.sleepFor(kTunAdapterPoll, cancel)) return makeError(kTunSetupCancelled);
  }

  if (auto addressed = run(commands.setAddress()); !addressed.ok()) {
    logf("给 TUN 配地址失败: {} {}", errorText(addressed), text::trimAsciiSpace(addressed.output));
  }

  const GatewayMetric gateway = deps_.gateway();

  std::vector<std::string> wanted;
  // Keeps first-seen order and drops duplicates, so an address that is both the server and a
  // resolver gets one route.
  auto want = [&wanted](const std::vector<std::string>& addresses) {
    for (const auto& address : addresses) {
      if (!contains(wanted, address)) wanted.push_back(address);
    }
  };
  want(deps_.resolveIPv4(server));
  want(deps_.resolveIPv4(deps_.apiHost()));
  want({kPlainResolvers.begin(), kPlainResolvers.end()});

  std::vector<std::string> added;
  for (const auto& address : wanted) {
    // Written down first, so a crash right after the add still leaves it known.
    note([&](SystemChanges& changes) {
      if (!contains(changes.hostRoutes, address)) changes.hostRoutes.push_back(address);
    });
    // Every host route goes through the physical gateway chosen above, not through the tunnel.
    auto routed = run(commands.addHostRoute(address, gateway.gateway));
    if (!routed.ok()) {
      // Not ours (it may have been there already): never removed on our account.
      if (!contains(bypassRoutes_, address)) note([&](SystemChanges& changes) { std::erase(changes.hostRoutes, address); });
      logf("直连旁路添加失败 {}: {} {}", address, errorText(routed), text::trimAsciiSpace(routed.output));
      continue;
    }
    // Only routes whose command succeeded are remembered for teardown.
    added.push_back(address);
  }
  logf("节点/面板直连旁路: {}", listText(added));

  bool defaultAdded = false;
  // Marked before the add, like the host routes. It is unmarked below only if neither way added a
  // route and no earlier default route still counts.
  note([](SystemChanges& changes) { changes.defaultRoute = true; });
  if (auto routed = run(commands.addDefaultRoute(tunIndex)); routed.ok()) {
    defaultAdded = true;
  } else {
    logf("默认路由(route)添加失败: {} {}", errorText(routed), text::trimAsciiSpace(routed.output));
    // Second way of adding the default route, tried only after the first has failed.
    if (auto other = run(commands.addDefaultRouteOtherWay()); other.ok()) {
      defaultAdded = true;
    } else {
      logf("默认路由(netsh)添加失败: {} {}", errorText(other), text::trimAsciiSpace(other.output));
    }
  }

  if (auto dns = run(commands.setDns()); !dns.ok()) {
    logf("设置 TUN DNS 失败: {} {}", errorText(dns), text::trimAsciiSpace(dns.output));
  }

  logf("TUN 路由已接管: 网卡索引={} 物理网关={}(metric {}) 默认路由={} 直连旁路={}", tunIndex, gateway.gateway,
       gateway.metric, defaultAdded ? "true" : "false", listText(added));

  // A setup that follows another without a teardown keeps knowing about the earlier
  // host routes (they are still in the table), and about the earlier default route
  // while it is on the same adapter; otherwise they could never be removed.
  std::vector<std::string> remembered = bypassRoutes_;
  for (const auto& address : added) {
    if (!contains(remembered, address)) remembered.push_back(address);
  }
  // Example: an earlier setup added a default route on index 7. A new setup on index 7 whose two
  // adds both fail still owns that route; on index 9 the route is forgotten.
  const bool earlierDefaultStays = defaultRouteAdded_ && tunIndex_ == tunIndex;
  bypassRoutes_ = std::move(remembered);
  tunIndex_ = tunIndex;
  defaultRouteAdded_ = defaultAdded || earlierDefaultStays;
  if (!defaultRouteAdded_) note([](SystemChanges& changes) { changes.defaultRoute = false; });

  if (!defaultAdded) return makeError("默认路由添加失败，流量不会走隧道");
  return {};
}

void TunRouter::teardownTunRouting() {
  std::lock_guard lock(mutex_);
  // With nothing to undo, the call returns at once and DNS is left alone. Otherwise every delete
  // runs with its result ignored, so a route already gone does not stop the others, and the record
  // and state are cleared either way.
  if (!defaultRouteAdded_ && bypassRoutes_.empty()) return;
  const TunCommandSet& commands = *deps_.commands;
  // Only a default route of our own is removed; one the core installed goes with the core.
  if (tunIndex_ > 0 && defaultRouteAdded_) (void)run(commands.deleteDefaultRoute(tunIndex_));
  for (const auto& address : bypassRoutes_) (void)run(commands.deleteHostRoute(address));
  (void)run(commands.resetDns());
  logf("TUN 路由已清理");
  note([](SystemChanges& changes) {
    changes.hostRoutes.clear();
    changes.defaultRoute = false;
  });
  defaultRouteAdded_ = false;
  tunIndex_ = 0;
  bypassRoutes_.clear();
}

}  // namespace kv::sysnet
