// Which adapter carries the default route, where the client's own TUN adapter is, and
// which other programs' virtual adapters compete for the routes.
#pragma once

#include <cstdint>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "platform/adapters.h"
#include "platform/result.h"
#include "platform/routes.h"

namespace kv::sysnet {

using platform::AdapterInfo;
using platform::DefaultRoute;

// The core's own TUN adapter.
inline constexpr std::string_view kTunAdapterName = "xray0";
// Route metrics at or above this never win.
inline constexpr std::int64_t kRouteMetricBound = 1'073'741'824;

struct TunConflict {
  std::string Name;
  std::string Desc;

  bool operator==(const TunConflict&) const = default;
};

// Name, one blank and description, lower-cased: what the keyword lists are matched against.
std::string adapterText(const AdapterInfo& adapter);

bool isTunnelAdapter(const AdapterInfo& adapter);
bool looksVirtualAdapter(const AdapterInfo& adapter);

// The index of the first adapter named `name` (letter case ignored), or "找不到网卡 <name>".
Result<std::uint32_t> tunInterfaceIndexAmong(const std::vector<AdapterInfo>& adapters, std::string_view name);
Result<std::uint32_t> tunInterfaceIndex(std::string_view name);

// A route metric as a base-10 integer; nothing when it is not one.
std::optional<std::int64_t> parseMetric(std::string_view text);

// The adapter behind the best default route that leaves by a non-tunnel adapter; when the
// routes cannot tell (`routes` missing or no usable row), the first up physical-looking
// Ethernet or wireless adapter with a routable IPv4 address; else empty.
std::string chooseInterfaceName(const std::vector<AdapterInfo>& adapters,
                                const std::optional<std::vector<DefaultRoute>>& routes);
std::string physicalInterfaceName();

std::vector<TunConflict> conflictsAmong(const std::vector<AdapterInfo>& adapters);
std::vector<TunConflict> detectTunConflicts();

// The programs to name to the user, in order of first appearance, without repeats.
std::vector<std::string> conflictAppNames(const std::vector<TunConflict>& conflicts);

}  // namespace kv::sysnet
