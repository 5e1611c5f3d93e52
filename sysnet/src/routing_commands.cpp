/*
 * Builds the command lines that configure the TUN adapter, one set per platform: Windows uses
 * netsh and route, Linux uses ip and resolvectl. Each method only returns a program and its
 * arguments; running them is left to the caller. hostTunCommands picks the set matching the build,
 * and each set is a function-local static built once on first use.
 */
#include "sysnet/routing_commands.h"

#include <string_view>

#include "sysnet/adapters.h"

namespace kv::sysnet {
namespace {

// A std::string so it can be joined with "name=" and "interface=".
const std::string kTunName(kTunAdapterName);

class WindowsTunCommands final : public TunCommandSet {
 public:
  CommandLine setAddress() const override {
    return {"netsh", {"interface", "ipv4", "set", "address", "name=" + kTunName, "static", kTunAddress, kTunMask}};
  }
  CommandLine addHostRoute(const std::string& address, const std::string& gateway) const override {
    // A /32 route through the physical gateway at metric 1, so traffic to that one address leaves
    // outside the tunnel's default route.
    return {"route", {"add", address, "mask", "255.255.255.255", gateway, "metric", "1"}};
  }
  CommandLine addDefaultRoute(std::uint32_t tunIndex) const override {
    // Here the adapter is named by its index rather than by name.
    return {"route", {"add", "0.0.0.0", "mask", "0.0.0.0", "0.0.0.0", "if", std::to_string(tunIndex), "metric", "1"}};
  }
  // The same default route by another tool, naming the adapter and lasting only for the running
  // session (store=active).
  CommandLine addDefaultRouteOtherWay() const override {
    return {"netsh",
            {"interface", "ipv4", "add", "route", "0.0.0.0/0", "interface=" + kTunName, "nexthop=0.0.0.0", "metric=1",
             "store=active"}};
  }
  CommandLine setDns() const override {
    return {"netsh", {"interface", "ipv4", "set", "dnsservers", "name=" + kTunName, "static", kTunDnsServer, "primary"}};
  }
  CommandLine deleteDefaultRoute(std::uint32_t tunIndex) const override {
    return {"route", {"delete", "0.0.0.0", "if", std::to_string(tunIndex)}};
  }
  CommandLine deleteHostRoute(const std::string& address) const override { return {"route", {"delete", address}}; }
  CommandLine resetDns() const override {
    return {"netsh", {"interface", "ipv4", "set", "dnsservers", "name=" + kTunName, "static", "none"}};
  }
};

class LinuxTunCommands final : public TunCommandSet {
 public:
  CommandLine setAddress() const override { return {"ip", {"address", "replace", kTunPrefix, "dev", kTunName}}; }
  CommandLine addHostRoute(const std::string& address, const std::string& gateway) const override {
    return {"ip", {"route", "add", address + "/32", "via", gateway, "metric", "1"}};
  }
  // Linux names the device, so the index is unused.
  CommandLine addDefaultRoute(std::uint32_t /*tunIndex*/) const override {
    return {"ip", {"route", "add", "default", "dev", kTunName, "metric", "1"}};
  }
  CommandLine addDefaultRouteOtherWay() const override {
    // "append" adds the route even when one to the same destination exists, where "add" would
    // fail.
    return {"ip", {"route", "append", "default", "dev", kTunName, "metric", "1"}};
  }
  CommandLine setDns() const override { return {"resolvectl", {"dns", kTunName, kTunDnsServer}}; }
  CommandLine deleteDefaultRoute(std::uint32_t /*tunIndex*/) const override {
    return {"ip", {"route", "del", "default", "dev", kTunName, "metric", "1"}};
  }
  CommandLine deleteHostRoute(const std::string& address) const override {
    // Deletion matches metric 1, the metric the add used.
    return {"ip", {"route", "del", address + "/32", "metric", "1"}};
  }
  CommandLine resetDns() const override { return {"resolvectl", {"revert", kTunName}}; }
};

}  // namespace

const TunCommandSet& windowsTunCommands() {
  static const WindowsTunCommands commands;
  return commands;
}

const TunCommandSet& linuxTunCommands() {
  static const LinuxTunCommands commands;
  return commands;
}

const TunCommandSet& hostTunCommands() {
#if defined(_WIN32)
  return windowsTunCommands();
#else
  return linuxTunCommands();
#endif
}

}  // namespace kv::sysnet
