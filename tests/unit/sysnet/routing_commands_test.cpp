/*
 * Pins the exact command lines the Windows and Linux TunCommandSet produce for the xray0 tunnel:
 * setting its address, host routes sent via the physical gateway, the default route through the
 * tunnel, and its DNS server, each with the matching removal. Windows uses netsh and route; Linux
 * uses ip and resolvectl.
 */
#include <gtest/gtest.h>

#include "sysnet/routing_commands.h"

namespace kv::sysnet {
namespace {

using Args = std::vector<std::string>;

// Program and arguments are compared separately, so a mismatch in arguments names the program.
TEST(WindowsTunCommands, ExactCommandLines) {
  const TunCommandSet& c = windowsTunCommands();
  struct Case {
    CommandLine actual;
    CommandLine expected;
  };
  const Case cases[] = {
      {c.setAddress(),
       {"netsh", Args{"interface", "ipv4", "set", "address", "name=xray0", "static", "26.26.26.1", "255.255.255.252"}}},
      {c.addHostRoute("203.0.113.7", "192.168.1.1"),
       {"route", Args{"add", "203.0.113.7", "mask", "255.255.255.255", "192.168.1.1", "metric", "1"}}},
      // With no gateway found the argument is still passed, empty, and the command fails.
      {c.addHostRoute("223.5.5.5", ""), {"route", Args{"add", "223.5.5.5", "mask", "255.255.255.255", "", "metric", "1"}}},
      {c.addDefaultRoute(41),
       {"route", Args{"add", "0.0.0.0", "mask", "0.0.0.0", "0.0.0.0", "if", "41", "metric", "1"}}},
      {c.addDefaultRouteOtherWay(),
       {"netsh", Args{"interface", "ipv4", "add", "route", "0.0.0.0/0", "interface=xray0", "nexthop=0.0.0.0",
                      "metric=1", "store=active"}}},
      {c.setDns(),
       {"netsh", Args{"interface", "ipv4", "set", "dnsservers", "name=xray0", "static", "223.5.5.5", "primary"}}},
      {c.deleteDefaultRoute(41), {"route", Args{"delete", "0.0.0.0", "if", "41"}}},
      {c.deleteHostRoute("203.0.113.7"), {"route", Args{"delete", "203.0.113.7"}}},
      {c.resetDns(), {"netsh", Args{"interface", "ipv4", "set", "dnsservers", "name=xray0", "static", "none"}}},
  };
  for (const auto& x : cases) {
    EXPECT_EQ(x.actual.program, x.expected.program);
    EXPECT_EQ(x.actual.arguments, x.expected.arguments) << x.expected.program;
  }
}

// Each Linux delete repeats the metric of its add, so the removal lines match what was added.
TEST(LinuxTunCommands, DeletesMatchTheAdds) {
  const TunCommandSet& c = linuxTunCommands();
  EXPECT_EQ(c.setAddress(), (CommandLine{"ip", Args{"address", "replace", "26.26.26.1/30", "dev", "xray0"}}));
  EXPECT_EQ(c.addHostRoute("203.0.113.7", "10.0.0.1"),
            (CommandLine{"ip", Args{"route", "add", "203.0.113.7/32", "via", "10.0.0.1", "metric", "1"}}));
  EXPECT_EQ(c.deleteHostRoute("203.0.113.7"),
            (CommandLine{"ip", Args{"route", "del", "203.0.113.7/32", "metric", "1"}}));
  // The Linux form names the device xray0 instead of using the interface index, so 9 does not
  // appear in either line.
  EXPECT_EQ(c.addDefaultRoute(9), (CommandLine{"ip", Args{"route", "add", "default", "dev", "xray0", "metric", "1"}}));
  EXPECT_EQ(c.deleteDefaultRoute(9),
            (CommandLine{"ip", Args{"route", "del", "default", "dev", "xray0", "metric", "1"}}));
  EXPECT_EQ(c.setDns(), (CommandLine{"resolvectl", Args{"dns", "xray0", "223.5.5.5"}}));
  EXPECT_EQ(c.resetDns(), (CommandLine{"resolvectl", Args{"revert", "xray0"}}));
}

}  // namespace
}  // namespace kv::sysnet
