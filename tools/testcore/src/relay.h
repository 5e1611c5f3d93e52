// The stand-in's running parts: metrics endpoint, SOCKS5 probe inbound relayed
// through the VLESS "proxy" outbound, and the TUN adapter.
#pragma once

#include <atomic>
#include <cstdint>
#include <map>
#include <string>

#include "sockets.h"

namespace testcore {

struct Counters {
  std::atomic<std::int64_t> uplink{0};
  std::atomic<std::int64_t> downlink{0};
};

struct ProxyOutbound {
  std::string address;
  int port = 0;
  std::string uuid;
  bool tls = false;
  std::string serverName;
  bool allowInsecure = false;
  std::map<std::string, std::string> hosts;  // the configuration's DNS hosts
};

// Binds a loopback TCP listener; kNoSocket with a message on failure.
Socket listenOn(const std::string& host, int port, std::string& error);

// Each serves its listener on a thread of its own until the process ends.
void serveMetrics(Socket listener, const std::map<std::string, Counters*>& outbounds);
void serveSocks(Socket listener, const ProxyOutbound& proxy, Counters& counters);

// Creates and brings up a TUN adapter; its handle stays open for the process's life.
bool createTun(const std::string& name, std::string& error);

}  // namespace testcore
