/*
 * Sorts network adapters by their lowercased name-plus-description text: keyword lists mark
 * tunnel, virtual and conflicting adapters, and the interface type decides which count as
 * physical. chooseInterfaceName picks the outgoing card, first from the lowest-metric default
 * route whose local address belongs to a non-tunnel adapter, else from the first up physical card
 * with a usable IPv4 address. conflictsAmong lists other tunnel-like adapters that are up, and
 * conflictAppNames turns them into distinct display names. The platform enumeration and the
 * default-route reading only feed the functions that take their lists as arguments.
 */
#include "sysnet/adapters.h"

#include <algorithm>
#include <array>
#include <charconv>
#include <map>

#include "sysnet/route_print.h"
#include "text/ascii_case.h"
#include "text/trim.h"

namespace kv::sysnet {
namespace {

using namespace std::string_view_literals;

// Keywords are matched as substrings of lowercased text, so every entry is lowercase; short words
// such as "meta" or "tunnel" match anywhere in a name or description.
constexpr std::array kTunnelKeywords = {"xray"sv,      "wintun"sv, "clash"sv,  "mihomo"sv,   "meta"sv,
                                        "tap-windows"sv, "wireguard"sv, "tunnel"sv, "sing-box"sv, "tailscale"sv};

// An adapter matching any of these counts as virtual and is passed over by the fallback interface
// choice; "tap-" and "tap " both appear so the hyphened and spaced forms match.
constexpr std::array kVirtualKeywords = {
    "本地连接*"sv,   "本地连接 *"sv, "wi-fi direct"sv, "wifi direct"sv, "vethernet"sv,   "hyper-v"sv,   "vmware"sv,
    "virtualbox"sv, "virtual"sv,    "tap-"sv,         "tap "sv,         "npcap"sv,       "loopback"sv,  "bluetooth"sv,
    "wan miniport"sv, "docker"sv,   "zerotier"sv,     "tailscale"sv,    "openvpn"sv,     "forticlient"sv, "tunnel"sv,
    "wintun"sv,     "clash"sv,      "mihomo"sv,       "sing-box"sv,     "xray"sv,        "miniport"sv,  "adapter v9"sv};

// A match here, or the tunnel interface type, makes an up adapter a candidate conflict.
constexpr std::array kConflictKeywords = {"wintun"sv,  "tap-windows"sv, "wireguard"sv, "clash"sv,     "mihomo"sv,
                                          "meta"sv,    "sing-box"sv,    "singbox"sv,   "openvpn"sv,   "tailscale"sv,
                                          "proton"sv,  "warp"sv,        "hiddify"sv,   "tun2socks"sv, "tunnel"sv};

// A real network card whose description merely mentions a VPN word is not reported.
constexpr std::array kPhysicalConflictKeywords = {"wintun"sv, "tap-windows"sv, "clash"sv,
                                                  "mihomo"sv, "meta"sv,        "wireguard"sv};

// Maps any of several keywords to one shown name.
struct AppName {
  std::vector<std::string_view> keywords;
  std::string_view shown;
};

// Order matters: conflictAppNames stops at the first entry that matches, so an adapter whose text
// holds both "clash" and "tap-windows" is shown as Clash.
const std::array<AppName, 8>& appNames() {
  static const std::array<AppName, 8> names = {{
      {{"clash", "mihomo", "meta"}, "Clash"},
      {{"sing-box", "singbox"}, "sing-box"},
      {{"wireguard"}, "WireGuard"},
      {{"tailscale"}, "Tailscale"},
      {{"openvpn"}, "OpenVPN"},
      {{"hiddify"}, "Hiddify"},
      {{"tun2socks"}, "Tun2socks"},
      {{"tap-windows"}, "其它 TAP 虚拟网卡"},
  }};
  return names;
}

template <class Keywords>
bool containsAny(std::string_view text, const Keywords& keywords) {
  for (std::string_view keyword : keywords) {
    if (text.find(keyword) != std::string_view::npos) return true;
  }
  return false;
}

// Only Ethernet and wireless types count as physical; other types fail the fallback choice and
// skip the narrower check in conflictsAmong.
bool isPhysicalType(std::uint32_t ifType) {
  return ifType == platform::kIfTypeEthernet || ifType == platform::kIfTypeWireless;
}

std::size_t countDots(std::string_view text) {
  std::size_t dots = 0;
  for (char c : text) dots += c == '.' ? 1 : 0;
  return dots;
}

}  // namespace

std::string adapterText(const AdapterInfo& adapter) { return text::toLowerAscii(adapter.Name + " " + adapter.Desc); }

// The tunnel interface type alone is enough; otherwise a keyword decides.
bool isTunnelAdapter(const AdapterInfo& adapter) {
  return adapter.IfType == platform::kIfTypeTunnel || containsAny(adapterText(adapter), kTunnelKeywords);
}

bool looksVirtualAdapter(const AdapterInfo& adapter) { return containsAny(adapterText(adapter), kVirtualKeywords); }

// Case-insensitive exact match on the adapter name only; the first match wins, and no match gives
// an error naming the adapter.
Result<std::uint32_t> tunInterfaceIndexAmong(const std::vector<AdapterInfo>& adapters, std::string_view name) {
  const std::string wanted = text::toLowerAscii(name);
  for (const auto& adapter : adapters) {
    if (text::toLowerAscii(adapter.Name) == wanted) return adapter.Index;
  }
  return makeError("找不到网卡 " + std::string(name));
}

Result<std::uint32_t> tunInterfaceIndex(std::string_view name) {
  return tunInterfaceIndexAmong(platform::enumAdapters(), name);
}

// Accepts an optional leading '+' and then whole decimal text: "+5" gives 5 and "-5" gives -5,
// while "+-5", "", "5x" or a value beyond int64 give nothing.
std::optional<std::int64_t> parseMetric(std::string_view text) {
  const bool plus = !text.empty() && text.front() == '+';
  if (plus) text.remove_prefix(1);
  if (text.empty() || (plus && text.front() == '-')) return std::nullopt;
  std::int64_t value = 0;
  auto [end, error] = std::from_chars(text.data(), text.data() + text.size(), value);
  if (error != std::errc() || end != text.data() + text.size()) return std::nullopt;
  return value;
}

std::string chooseInterfaceName(const std::vector<AdapterInfo>& adapters,
                                const std::optional<std::vector<DefaultRoute>>& routes) {
  // A map from each non-tunnel adapter address to its name lets a route's interface address name
  // the card; a later adapter with the same address overwrites an earlier one.
  if (routes) {
    std::map<std::string, std::string> nameOfAddress;
    for (const auto& adapter : adapters) {
      if (isTunnelAdapter(adapter)) continue;
      for (const auto& ip : adapter.IPs) nameOfAddress[ip] = adapter.Name;
    }
    // Starting at kRouteMetricBound means only metrics below the bound compete, and ties keep the
    // earlier route: metrics "25" then "10" choose the second, "10" then "10" keep the first.
    std::int64_t best = kRouteMetricBound;
    std::string chosen;
    for (const auto& route : *routes) {
      // An on-link row names no gateway to leave by.
      if (route.gateway == kOnLinkGateway) continue;
      auto found = nameOfAddress.find(route.interfaceAddress);
      if (found == nameOfAddress.end() || found->second.empty()) continue;
      auto metric = parseMetric(route.metric);
      if (!metric || *metric >= best) continue;
      best = *metric;
      chosen = found->second;
    }
    // No routes matched with a parsable metric: fall through to the adapter scan.
    if (!chosen.empty()) return chosen;
  }
  for (const auto& adapter : adapters) {
    if (isTunnelAdapter(adapter) || looksVirtualAdapter(adapter) || !adapter.Up || !isPhysicalType(adapter.IfType)) {
      continue;
    }
    for (const auto& ip : adapter.IPs) {
      if (countDots(ip) == 3 && ip.rfind("169.254.", 0) != 0) return adapter.Name;
    }
  }
  // Empty when no adapter qualifies.
  return {};
}

std::string physicalInterfaceName() {
  auto routes = readDefaultRoutes();
  return chooseInterfaceName(platform::enumAdapters(), routes);
}

std::vector<TunConflict> conflictsAmong(const std::vector<AdapterInfo>& adapters) {
  std::vector<TunConflict> conflicts;
  for (const auto& adapter : adapters) {
    const std::string name = std::string(text::trimAsciiSpace(adapter.Name));
    const std::string desc = std::string(text::trimAsciiSpace(adapter.Desc));
    // This program's own adapter (trimmed name compared in lowercase) and adapters that are down
    // are never reported.
    if (text::toLowerAscii(name) == kTunAdapterName || !adapter.Up) continue;
    std::string words = name;
    words.append(" ").append(desc);
    const std::string text = text::toLowerAscii(words);
    bool candidate = adapter.IfType == platform::kIfTypeTunnel || containsAny(text, kConflictKeywords);
    // A physical-type candidate must also match the narrower list, so an Ethernet card whose
    // description says "tunnel" or "openvpn" is dropped.
    if (candidate && isPhysicalType(adapter.IfType)) candidate = containsAny(text, kPhysicalConflictKeywords);
    if (candidate) conflicts.push_back({name, desc});
  }
  return conflicts;
}

std::vector<TunConflict> detectTunConflicts() { return conflictsAmong(platform::enumAdapters()); }

// Each conflict gets the first app name whose keyword matches, else its own name; empty names are
// dropped and repeats kept once in first-seen order, so a "clash" adapter and a "mihomo" adapter
// give the single name "Clash".
std::vector<std::string> conflictAppNames(const std::vector<TunConflict>& conflicts) {
  std::vector<std::string> names;
  for (const auto& conflict : conflicts) {
    const std::string text = text::toLowerAscii(conflict.Name + " " + conflict.Desc);
    std::string shown = conflict.Name;
    for (const auto& app : appNames()) {
      if (containsAny(text, app.keywords)) {
        shown = std::string(app.shown);
        break;
      }
    }
    if (shown.empty()) continue;
    if (std::find(names.begin(), names.end(), shown) == names.end()) names.push_back(shown);
  }
  return names;
}

}  // namespace kv::sysnet
