// Route tables as the system prints them: the Windows "route print -4" listing and the Linux
// kernel's /proc/net/route table (the first byte picks which). The rows then go where the client
// uses them, choosing the physical adapter.
#include "fuzz_support.h"
#include "proc_text.h"
#include "sysnet/adapters.h"
#include "sysnet/route_print.h"

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  if (size == 0) return 0;
  auto listing = kv::fuzz::textOf(data + 1, size - 1);
  std::vector<kv::platform::DefaultRoute> routes;
  if (data[0] % 2 == 0) {
    routes = kv::sysnet::parseRoutePrint(listing);
  } else {
    routes = kv::platform::defaultRoutesFromTable(listing, {{"eth0", "192.168.1.10"}, {"wlan0", "10.0.0.7"}});
  }
  static const std::vector<kv::platform::AdapterInfo> adapters = {
      {1, "eth0", "Intel(R) Ethernet", kv::platform::kIfTypeEthernet, true, {"192.168.1.10"}},
      {2, "wlan0", "Wireless", kv::platform::kIfTypeWireless, true, {"10.0.0.7"}},
      {3, "xray0", "Wintun Userspace Tunnel", kv::platform::kIfTypeTunnel, true, {"172.19.0.1"}},
  };
  for (const auto& route : routes) (void)kv::sysnet::parseMetric(route.metric);
  (void)kv::sysnet::chooseInterfaceName(adapters, routes);
  return 0;
}
