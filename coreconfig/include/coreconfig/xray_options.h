// The local choices that shape one configuration document besides the node itself.
#pragma once

#include <string>
#include <vector>

namespace kv::coreconfig {

// Route modes as the Store keeps them. Any other value behaves like kRouteModeGlobal.
inline constexpr int kRouteModeGlobal = 0;
inline constexpr int kRouteModeChosenViaProxy = 1;
inline constexpr int kRouteModeChosenDirect = 2;
inline constexpr int kRouteModeSmartSplit = 3;

struct xrayOptions {
  int metricsPort = 0;  // loopback metrics endpoint; 0 or less: none
  int probePort = 0;    // loopback SOCKS probe inbound; 0 or less: none
  bool strict = true;   // ask the core to block DNS and adapter leaks
  std::string iface;    // physical interface to bind outgoing connections to; blank: unbound
  std::vector<std::string> selfNames;  // the client's and the core's executable names
  std::vector<std::string> directIPs;  // the service API host's addresses
  int RouteMode = kRouteModeGlobal;
  std::vector<std::string> RouteProcesses;  // executable names for modes 1 and 2
};

}  // namespace kv::coreconfig
