/*
 * Tests the adapter classification that decides which network cards belong to other VPN or proxy
 * programs. conflictsAmong filters a list of AdapterInfo down to TunConflict name/description
 * pairs, and conflictAppNames maps those pairs to program names. isTunnelAdapter and
 * looksVirtualAdapter are the keyword checks tested alongside. Also covered are finding the TUN
 * card's interface index by name, the address text forms used to match route-table rows, and the
 * metric parser.
 */
#include <gtest/gtest.h>

#include "sysnet/adapters.h"

namespace kv::sysnet {
namespace {

using platform::kIfTypeEthernet;
using platform::kIfTypeLoopback;
using platform::kIfTypeTunnel;
using platform::kIfTypeWireless;

// Builds an AdapterInfo in field order (index, name, description, interface type, up, addresses);
// most cases only set name, description, type and whether the card is up.
AdapterInfo adapter(std::string name, std::string desc, std::uint32_t type, bool up = true,
                    std::vector<std::string> ips = {}, std::uint32_t index = 0) {
  return AdapterInfo{index, std::move(name), std::move(desc), type, up, std::move(ips)};
}

struct ConflictCase {
  const char* label;
  AdapterInfo adapter;
  bool conflict;
};

// Each case is checked alone so its label pinpoints a failure. The program's own xray0 card is
// never a conflict, in any letter case. For wireless and Ethernet cards a keyword in the
// description is not enough unless it names an adapter kind such as WireGuard or TAP-Windows. A
// tunnel-type card that is up is a conflict and a down one is not; other types (53 here) count
// when a known program name appears.
TEST(ConflictDetection, ClassifiesEachAdapter) {
  const ConflictCase cases[] = {
      {"own adapter up", adapter("xray0", "Clash Tunnel wintun", kIfTypeTunnel), false},
      {"own adapter other case", adapter("XRAY0", "wintun", kIfTypeTunnel), false},
      {"wireless card mentioning warp", adapter("WLAN", "Cloudflare WARP capable Wi-Fi", kIfTypeWireless), false},
      {"ethernet mentioning tunnel", adapter("以太网", "Tunnel-ready Gigabit", kIfTypeEthernet), false},
      {"ethernet mentioning openvpn", adapter("以太网 2", "OpenVPN Data Channel Offload", kIfTypeEthernet), false},
      {"ethernet that is a wireguard adapter", adapter("以太网 3", "WireGuard Tunnel", kIfTypeEthernet), true},
      {"ethernet tap-windows", adapter("本地连接", "TAP-Windows Adapter V9", kIfTypeEthernet), true},
      {"tunnel type whatever its name", adapter("Mystery", "Something", kIfTypeTunnel), true},
      {"tunnel type but down", adapter("Mystery", "Something", kIfTypeTunnel, false), false},
      {"other type with warp", adapter("CloudflareWARP", "Cloudflare WARP Interface", 53), true},
      {"other type with proton", adapter("ProtonVPN", "ProtonVPN TUN", 53), true},
      {"loopback", adapter("Loopback Pseudo-Interface 1", "Software Loopback", kIfTypeLoopback), false},
      {"plain ethernet", adapter("以太网", "Intel(R) Ethernet I219-V", kIfTypeEthernet), false},
  };
  for (const auto& c : cases) {
    auto found = conflictsAmong({c.adapter});
    EXPECT_EQ(found.size(), c.conflict ? 1u : 0u) << c.label;
  }
}

// Conflicts come back in input order, with surrounding spaces and tabs trimmed from name and
// description; the wireless card between them is dropped.
TEST(ConflictDetection, KeepsOrderAndTrimmedTexts) {
  auto found = conflictsAmong({adapter("  Clash  ", " Meta Tunnel\t", kIfTypeTunnel),
                               adapter("WLAN", "Intel Wi-Fi", kIfTypeWireless),
                               adapter("wg0", "WireGuard Tunnel", kIfTypeTunnel)});
  EXPECT_EQ(found, (std::vector<TunConflict>{{"Clash", "Meta Tunnel"}, {"wg0", "WireGuard Tunnel"}}));
}

TEST(ConflictAppNames, NamesEachProgramOnce) {
  struct Case {
    const char* label;
    std::vector<TunConflict> conflicts;
    std::vector<std::string> names;
  };
  // Each program appears once, at its first occurrence. Several spellings map to one program
  // (mihomo and Meta to Clash, singbox_tun to sing-box), and a name mentioning two programs takes
  // the first that matches. A conflict with an empty adapter name yields nothing even when its
  // description names a program.
  const Case cases[] = {
      {"two clash adapters", {{"Clash", "Meta Tunnel"}, {"mihomo", "Wintun Userspace Tunnel"}}, {"Clash"}},
      {"meta counts as clash", {{"tun0", "Meta"}}, {"Clash"}},
      {"both sing-box spellings", {{"singbox_tun", ""}, {"sing-box", ""}}, {"sing-box"}},
      {"first match wins", {{"wireguard-clash", ""}}, {"Clash"}},
      {"proton shows adapter name", {{"ProtonVPN", "ProtonVPN TUN"}}, {"ProtonVPN"}},
      {"tap-windows", {{"本地连接", "TAP-Windows Adapter V9"}}, {"其它 TAP 虚拟网卡"}},
      {"order of first occurrence",
       {{"wg0", "WireGuard Tunnel"}, {"ts", "Tailscale Tunnel"}, {"wg1", "WireGuard"}, {"o", "OpenVPN"},
        {"h", "Hiddify"}, {"t", "tun2socks"}},
       {"WireGuard", "Tailscale", "OpenVPN", "Hiddify", "Tun2socks"}},
      {"empty adapter name dropped", {{"", "warp"}}, {}},
      {"none", {}, {}},
  };
  for (const auto& c : cases) EXPECT_EQ(conflictAppNames(c.conflicts), c.names) << c.label;
}

// The two checks are independent: a tunnel-type card with a plain name is a tunnel but not
// virtual-looking, while Wi-Fi Direct, Hyper-V and Bluetooth cards look virtual without being
// tunnels; the xray0 name, Meta Tunnel and TAP-Windows count as both.
TEST(AdapterKeywords, TunnelAndVirtualLists) {
  struct Case {
    AdapterInfo adapter;
    bool tunnel;
    bool virtualLooking;
  };
  const Case cases[] = {
      {adapter("xray0", "", kIfTypeEthernet), true, true},
      {adapter("anything", "", kIfTypeTunnel), true, false},
      {adapter("以太网", "Meta Tunnel", kIfTypeEthernet), true, true},
      {adapter("本地连接* 2", "Microsoft Wi-Fi Direct Virtual Adapter", kIfTypeWireless), false, true},
      {adapter("vEthernet (WSL)", "Hyper-V Virtual Ethernet Adapter", kIfTypeEthernet), false, true},
      {adapter("以太网 4", "TAP-Windows Adapter V9", kIfTypeEthernet), true, true},
      {adapter("蓝牙网络连接", "Bluetooth Device (Personal Area Network)", kIfTypeEthernet), false, true},
      {adapter("以太网", "Realtek PCIe GbE Family Controller", kIfTypeEthernet), false, false},
      {adapter("WLAN", "Intel(R) Wi-Fi 6 AX201 160MHz", kIfTypeWireless), false, false},
  };
  for (const auto& c : cases) {
    EXPECT_EQ(isTunnelAdapter(c.adapter), c.tunnel) << c.adapter.Name << " / " << c.adapter.Desc;
    EXPECT_EQ(looksVirtualAdapter(c.adapter), c.virtualLooking) << c.adapter.Name << " / " << c.adapter.Desc;
  }
}

// Matching ignores case and takes the first match in list order even when that card is down, so
// the down XRAY0 at index 41 wins over the up xray0 at 42.
TEST(TunInterfaceIndex, FindsFirstNameIgnoringCase) {
  std::vector<AdapterInfo> adapters = {adapter("eth0", "", kIfTypeEthernet, true, {}, 2),
                                       adapter("XRAY0", "", kIfTypeTunnel, false, {}, 41),
                                       adapter("xray0", "", kIfTypeTunnel, true, {}, 42)};
  auto found = tunInterfaceIndexAmong(adapters, "xray0");
  ASSERT_TRUE(found);
  EXPECT_EQ(found.value(), 41u);

  auto missing = tunInterfaceIndexAmong({}, "xray0");
  ASSERT_FALSE(missing);
  // An empty list gives an error naming the wanted card, not an empty value.
  EXPECT_EQ(missing.error().message, "找不到网卡 xray0");
}

TEST(AddressText, MatchesTheRouteTableForm) {
  EXPECT_EQ(platform::ipv4Text({192, 168, 1, 10}), "192.168.1.10");
  // IPv6 is written as eight four-digit lower-case hex groups with no :: shortening.
  EXPECT_EQ(platform::ipv6Text({0x20, 0x01, 0x0d, 0xb8, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0xab, 0, 1}),
            "2001:0db8:0000:0000:0000:0000:00ab:0001");
}

TEST(ParseMetric, AcceptsBaseTenIntegersOnly) {
  EXPECT_EQ(parseMetric("25"), 25);
  EXPECT_EQ(parseMetric("+7"), 7);
  EXPECT_EQ(parseMetric("-3"), -3);
  // One optional sign is allowed; empty text, localised words such as the route table's Default,
  // trailing characters, doubled signs and hex prefixes all fail.
  for (const char* bad : {"", "Default", "默认", "25x", "+-3", "++3", "0x10"}) EXPECT_FALSE(parseMetric(bad)) << bad;
}

}  // namespace
}  // namespace kv::sysnet
