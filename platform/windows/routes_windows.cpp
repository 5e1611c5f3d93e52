// Sockets before the IP Helper declarations that use them.
#include <winsock2.h>
#include <ws2tcpip.h>
#include <iphlpapi.h>
#include <netioapi.h>

#include <array>
#include <cstring>
#include <map>
#include <memory>

#include "platform/adapters.h"
#include "platform/routes.h"

namespace kv::platform {
namespace {

struct ForwardTableFree {
  void operator()(MIB_IPFORWARD_TABLE2* table) const { FreeMibTable(table); }
};

std::string addressText(const IN_ADDR& address) {
  std::array<std::uint8_t, 4> bytes{};
  std::memcpy(bytes.data(), &address, bytes.size());
  return ipv4Text(bytes);
}

bool isDefaultRoute(const MIB_IPFORWARD_ROW2& row) {
  return row.DestinationPrefix.PrefixLength == 0 && row.DestinationPrefix.Prefix.si_family == AF_INET &&
         row.DestinationPrefix.Prefix.Ipv4.sin_addr.s_addr == 0;
}

// The route table's interface column shows the interface's first IPv4 address, which is
// the form the adapter list gives too.
std::map<NET_IFINDEX, std::string> firstIPv4ByInterface() {
  std::map<NET_IFINDEX, std::string> addresses;
  for (const auto& adapter : enumAdapters()) {
    for (const auto& ip : adapter.IPs) {
      if (ip.find(':') != std::string::npos) continue;
      addresses.try_emplace(adapter.Index, ip);
      break;
    }
  }
  return addresses;
}

struct InterfaceTableFree {
  void operator()(MIB_IPINTERFACE_TABLE* table) const { FreeMibTable(table); }
};

// The IPv4 metric of every interface. One table rather than an entry per route: the
// entry call is missing on some systems (Wine), the table is not.
std::map<NET_IFINDEX, ULONG> interfaceMetrics() {
  std::map<NET_IFINDEX, ULONG> metrics;
  MIB_IPINTERFACE_TABLE* rawTable = nullptr;
  if (GetIpInterfaceTable(AF_INET, &rawTable) != NO_ERROR || rawTable == nullptr) return metrics;
  std::unique_ptr<MIB_IPINTERFACE_TABLE, InterfaceTableFree> table(rawTable);
  for (ULONG i = 0; i < table->NumEntries; ++i) {
    metrics.try_emplace(table->Table[i].InterfaceIndex, table->Table[i].Metric);
  }
  return metrics;
}

}  // namespace

std::optional<std::vector<DefaultRoute>> defaultRoutes() {
  MIB_IPFORWARD_TABLE2* rawTable = nullptr;
  if (GetIpForwardTable2(AF_INET, &rawTable) != NO_ERROR || rawTable == nullptr) return std::nullopt;
  std::unique_ptr<MIB_IPFORWARD_TABLE2, ForwardTableFree> table(rawTable);

  auto addresses = firstIPv4ByInterface();
  auto metrics = interfaceMetrics();
  std::vector<DefaultRoute> routes;
  for (ULONG i = 0; i < table->NumEntries; ++i) {
    const MIB_IPFORWARD_ROW2& row = table->Table[i];
    if (!isDefaultRoute(row)) continue;
    DefaultRoute route;
    // An on-link route has no next hop; it reads as 0.0.0.0 like a gateway-less route elsewhere.
    route.gateway = row.NextHop.si_family == AF_INET ? addressText(row.NextHop.Ipv4.sin_addr) : "0.0.0.0";
    if (auto found = addresses.find(row.InterfaceIndex); found != addresses.end()) {
      route.interfaceAddress = found->second;
    }
    // The table shows the route's own metric plus its interface's; the interface part is
    // left out when the system will not say it.
    ULONG metric = row.Metric;
    if (auto found = metrics.find(row.InterfaceIndex); found != metrics.end()) metric += found->second;
    route.metric = std::to_string(metric);
    routes.push_back(std::move(route));
  }
  return routes;
}

}  // namespace kv::platform
