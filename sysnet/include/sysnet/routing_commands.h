// The system commands that give the TUN adapter its address, routes and resolver, one
// set per system. Each is an argument list, never a shell line.
#pragma once

#include <cstdint>
#include <string>
#include <vector>

namespace kv::sysnet {

// Fixed values of the tunnel, shared with the core's configuration.
inline constexpr const char* kTunAddress = "26.26.26.1";
inline constexpr const char* kTunMask = "255.255.255.252";
inline constexpr const char* kTunPrefix = "26.26.26.1/30";
inline constexpr const char* kTunDnsServer = "223.5.5.5";

struct CommandLine {
  std::string program;
  std::vector<std::string> arguments;

  bool operator==(const CommandLine&) const = default;
};

class TunCommandSet {
 public:
  virtual ~TunCommandSet() = default;
  virtual CommandLine setAddress() const = 0;
  // `gateway` may be empty (no physical gateway found); the command then fails.
  virtual CommandLine addHostRoute(const std::string& address, const std::string& gateway) const = 0;
  virtual CommandLine addDefaultRoute(std::uint32_t tunIndex) const = 0;
  // Tried when addDefaultRoute fails.
  virtual CommandLine addDefaultRouteOtherWay() const = 0;
  virtual CommandLine setDns() const = 0;
  virtual CommandLine deleteDefaultRoute(std::uint32_t tunIndex) const = 0;
  virtual CommandLine deleteHostRoute(const std::string& address) const = 0;
  virtual CommandLine resetDns() const = 0;
};

// "route" and "netsh".
const TunCommandSet& windowsTunCommands();
// iproute2 "ip" and systemd-resolved's "resolvectl". Routes carry metric 1, so the
// deletes match only what the adds made.
const TunCommandSet& linuxTunCommands();
// The set of the system the client runs on.
const TunCommandSet& hostTunCommands();

}  // namespace kv::sysnet
