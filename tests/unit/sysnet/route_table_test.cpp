/*
 * Tests how the physical card and gateway are chosen from the default-route rows of a Windows
 * route print listing. parseRoutePrint reduces the listing to DefaultRoute rows of gateway,
 * interface address and metric text. chooseInterfaceName and chooseGatewayMetric then match those
 * rows against the machine's AdapterInfo list, taking the lowest metric and keeping the first row
 * on ties. Recorded English and Chinese listings check real output, and small hand-made tables pin
 * the edge cases.
 */
#include <gtest/gtest.h>

#include "../../support/temp_dir.h"
#include "sysnet/adapters.h"
#include "sysnet/route_print.h"
#include "sysnet/tun_routing.h"

namespace kv::sysnet {
namespace {

using platform::kIfTypeEthernet;
using platform::kIfTypeTunnel;
using platform::kIfTypeWireless;
using Routes = std::vector<DefaultRoute>;

// KV_SYSNET_FIXTURES is a directory path supplied at build time; each fixture is read whole.
std::string fixture(const char* name) { return test::readFile(std::string(KV_SYSNET_FIXTURES) + "/" + name); }

AdapterInfo adapter(std::uint32_t index, std::string name, std::string desc, std::uint32_t type,
                    std::vector<std::string> ips, bool up = true) {
  return AdapterInfo{index, std::move(name), std::move(desc), type, up, std::move(ips)};
}

// The machines the two recorded listings came from.
const std::vector<AdapterInfo> kEnglishMachine = {
    adapter(12, "Ethernet", "Intel(R) Ethernet Connection (7) I219-V", kIfTypeEthernet,
            {"fe80:0000:0000:0000:1c2d:3e4f:5a6b:7c8d", "192.168.1.10"}),
    adapter(18, "Wi-Fi", "Intel(R) Wi-Fi 6 AX201 160MHz", kIfTypeWireless, {"10.20.0.57"}),
    adapter(41, "xray0", "Xray Tunnel", kIfTypeTunnel, {"26.26.26.1"}),
};
// The Meta tunnel and xray0 carry the lowest metrics in the listing, so this machine shows that
// tunnel cards are passed over.
const std::vector<AdapterInfo> kChineseMachine = {
    adapter(11, "以太网", "Realtek PCIe GbE Family Controller", kIfTypeEthernet, {"192.168.0.23"}),
    adapter(23, "Meta", "Meta Tunnel", kIfTypeTunnel, {"198.18.0.1"}),
    adapter(15, "以太网 2", "ASIX USB 3.0 to Gigabit Ethernet", kIfTypeEthernet, {"192.168.0.88"}),
    adapter(41, "xray0", "", kIfTypeTunnel, {"26.26.26.1"}),
};

// Only five-field default-route lines are kept, in listing order; the gateway column may hold a
// localised on-link word. Empty text gives no rows.
TEST(RoutePrint, KeepsOnlyFiveFieldDefaultRouteLines) {
  EXPECT_EQ(parseRoutePrint(fixture("route_print_en.txt")),
            (Routes{{"192.168.1.1", "192.168.1.10", "35"},
                    {"10.20.0.1", "10.20.0.57", "25"},
                    {"On-link", "26.26.26.1", "1"}}));
  EXPECT_EQ(parseRoutePrint(fixture("route_print_zh.txt")),
            (Routes{{"在链路上", "198.18.0.1", "0"},
                    {"192.168.0.1", "192.168.0.23", "50"},
                    {"192.168.0.1", "192.168.0.88", "50"},
                    {"在链路上", "26.26.26.1", "1"}}));
  EXPECT_TRUE(parseRoutePrint("").empty());
}

TEST(PhysicalInterface, RecordedListings) {
  // English: the metric-25 wireless route beats the metric-35 wired one; the TUN route is never chosen.
  EXPECT_EQ(chooseInterfaceName(kEnglishMachine, parseRoutePrint(fixture("route_print_en.txt"))), "Wi-Fi");
  // Chinese: Clash's TUN route has metric 0 but is a tunnel's; of two metric-50 routes the first wins.
  EXPECT_EQ(chooseInterfaceName(kChineseMachine, parseRoutePrint(fixture("route_print_zh.txt"))), "以太网");
}

TEST(PhysicalInterface, RouteRowsAndFallback) {
  const std::vector<AdapterInfo> machine = {
      adapter(3, "Bluetooth", "Bluetooth Device (PAN)", kIfTypeEthernet, {"192.168.50.2"}),
      adapter(4, "Down card", "Intel Ethernet", kIfTypeEthernet, {"192.168.60.2"}, false),
      adapter(5, "Auto only", "Realtek Ethernet", kIfTypeEthernet, {"fe80:0000:0000:0000:0000:0000:0000:0001", "169.254.7.7"}),
      adapter(6, "Wi-Fi", "Intel Wi-Fi", kIfTypeWireless, {"10.1.2.3"}),
      adapter(7, "以太网", "Realtek Ethernet", kIfTypeEthernet, {"10.9.9.9"}),
  };
  struct Case {
    const char* label;
    std::optional<Routes> routes;
    std::string expected;
  };
  const Case cases[] = {
      {"unreadable table falls back to the first usable card", std::nullopt, "Wi-Fi"},
      {"only an on-link 0.0.0.0 route: fallback", Routes{{"0.0.0.0", "10.9.9.9", "5"}}, "Wi-Fi"},
      {"localised on-link word passes", Routes{{"在链路上", "10.9.9.9", "5"}}, "以太网"},
      {"unknown interface address is skipped", Routes{{"10.0.0.1", "172.16.0.9", "1"}, {"10.9.9.1", "10.9.9.9", "9"}},
       "以太网"},
      {"unparsable metric is skipped", Routes{{"10.0.0.1", "10.1.2.3", "Default"}, {"10.9.9.1", "10.9.9.9", "9"}},
       "以太网"},
      {"metric at the bound never wins", Routes{{"10.0.0.1", "10.9.9.9", "1073741824"}}, "Wi-Fi"},
      {"virtual-looking card still counts from the table", Routes{{"192.168.50.1", "192.168.50.2", "3"}},
       "Bluetooth"},
  };
  for (const auto& c : cases) EXPECT_EQ(chooseInterfaceName(machine, c.routes), c.expected) << c.label;

  // With no usable card, or with neither cards nor routes, the name is empty.
  EXPECT_EQ(chooseInterfaceName({adapter(5, "Auto only", "Realtek", kIfTypeEthernet, {"169.254.7.7"})}, std::nullopt),
            "");
  EXPECT_EQ(chooseInterfaceName({}, Routes{}), "");
}

// English picks the Wi-Fi gateway at metric 25; Chinese skips the tunnel rows and takes the first
// metric-50 gateway.
TEST(PhysicalGateway, RecordedListings) {
  EXPECT_EQ(chooseGatewayMetric(kEnglishMachine, parseRoutePrint(fixture("route_print_en.txt"))),
            (GatewayMetric{"10.20.0.1", 25}));
  EXPECT_EQ(chooseGatewayMetric(kChineseMachine, parseRoutePrint(fixture("route_print_zh.txt"))),
            (GatewayMetric{"192.168.0.1", 50}));
}

TEST(PhysicalGateway, RouteRows) {
  const std::vector<AdapterInfo> machine = {
      adapter(7, "以太网", "Realtek Ethernet", kIfTypeEthernet, {"10.9.9.9"}),
      adapter(41, "xray0", "", kIfTypeTunnel, {"26.26.26.1", "26.26.26.2"}),
  };
  struct Case {
    const char* label;
    std::optional<Routes> routes;
    GatewayMetric expected;
  };
  // There is no card fallback here. An unreadable table gives an empty gateway with metric 0, and
  // a table with no usable row gives an empty gateway with kRouteMetricBound. On-link rows and
  // rows on a tunnel card's address are skipped, but a row whose address matches no listed card
  // still counts.
  const Case cases[] = {
      {"unreadable table", std::nullopt, {"", 0}},
      {"no usable row", Routes{{"0.0.0.0", "10.9.9.9", "5"}}, {"", kRouteMetricBound}},
      {"on-link word names no gateway", Routes{{"On-link", "10.9.9.9", "5"}, {"10.9.9.1", "10.9.9.9", "30"}},
       {"10.9.9.1", 30}},
      {"tunnel adapter's address", Routes{{"26.26.26.2", "26.26.26.1", "1"}, {"10.9.9.1", "10.9.9.9", "30"}},
       {"10.9.9.1", 30}},
      {"address of no listed adapter still counts", Routes{{"172.16.0.1", "172.16.0.9", "40"}}, {"172.16.0.1", 40}},
      {"tie keeps the first", Routes{{"10.9.9.1", "10.9.9.9", "30"}, {"10.9.9.254", "10.9.9.9", "30"}},
       {"10.9.9.1", 30}},
  };
  for (const auto& c : cases) EXPECT_EQ(chooseGatewayMetric(machine, c.routes), c.expected) << c.label;
}

}  // namespace
}  // namespace kv::sysnet
