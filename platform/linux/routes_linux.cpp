/*
 * Finds the IPv4 default routes in the kernel's route table and pairs each with the first IPv4
 * address of its interface. defaultRoutes reads /proc/net/route and the interface list, then
 * passes both to defaultRoutesFromTable to parse. defaultRoutesFromTable can also be given any
 * text directly.
 */
#include <arpa/inet.h>
#include <ifaddrs.h>
#include <linux/route.h>
#include <netinet/in.h>

#include <array>
#include <cstdint>
#include <cstring>
#include <map>
#include <sstream>
#include <string>

#include "platform/adapters.h"
#include "platform/routes.h"
#include "platform/system.h"
#include "proc_text.h"

namespace kv::platform {
namespace {

constexpr const char* kKernelRouteTable = "/proc/net/route";

// The first IPv4 address of every interface, which is what a route "leaves by".
std::map<std::string, std::string> firstIPv4ByInterface() {
  std::map<std::string, std::string> addresses;
  ifaddrs* head = nullptr;
  // If the interface list cannot be read, routes still come back, only without addresses.
  if (::getifaddrs(&head) != 0) return addresses;
  for (const ifaddrs* entry = head; entry != nullptr; entry = entry->ifa_next) {
    if (entry->ifa_name == nullptr || entry->ifa_addr == nullptr || entry->ifa_addr->sa_family != AF_INET) continue;
    std::array<std::uint8_t, 4> bytes{};
    // NOLINTNEXTLINE(cppcoreguidelines-pro-type-reinterpret-cast): an AF_INET entry is a sockaddr_in
    std::memcpy(bytes.data(), &reinterpret_cast<const sockaddr_in*>(entry->ifa_addr)->sin_addr, bytes.size());
    // try_emplace keeps the first address found for each interface name.
    addresses.try_emplace(entry->ifa_name, ipv4Text(bytes));
  }
  ::freeifaddrs(head);
  return addresses;
}

// The table prints addresses as the raw 32-bit value in host order.
std::string kernelAddressText(std::uint32_t raw) {
  std::array<std::uint8_t, 4> bytes{};
  // On a little-endian machine the text 0101A8C0 is stored as the bytes C0 A8 01 01, which are the
  // octets of 192.168.1.1.
  std::memcpy(bytes.data(), &raw, bytes.size());
  return ipv4Text(bytes);
}

}  // namespace

std::vector<DefaultRoute> defaultRoutesFromTable(std::string_view text,
                                                 const std::map<std::string, std::string>& addresses) {
  std::istringstream table{std::string(text)};
  std::vector<DefaultRoute> routes;
  std::string line;
  std::getline(table, line);  // column names
  while (std::getline(table, line)) {
    std::istringstream fields(line);
    std::string iface;
    std::uint32_t destination = 0, gateway = 0, mask = 0;
    unsigned flags = 0, refCount = 0, use = 0;
    long metric = 0;
    // Hex and decimal columns alternate as in the kernel's layout; a line that does not parse
    // through the mask is skipped.
    if (!(fields >> iface >> std::hex >> destination >> gateway >> flags >> std::dec >> refCount >> use >> metric >>
          std::hex >> mask)) {
      continue;
    }
    // A default route has a zero destination and a zero mask, and must be up.
    if (destination != 0 || mask != 0 || (flags & RTF_UP) == 0) continue;
    DefaultRoute route;
    // A route without the gateway flag is reported with an all-zero gateway.
    route.gateway = kernelAddressText((flags & RTF_GATEWAY) != 0 ? gateway : 0);
    if (auto found = addresses.find(iface); found != addresses.end()) route.interfaceAddress = found->second;
    route.metric = std::to_string(metric);
    routes.push_back(std::move(route));
  }
  return routes;
}

std::optional<std::vector<DefaultRoute>> defaultRoutes() {
  auto text = readSmallFile(kKernelRouteTable);
  // Returning nothing, rather than an empty list, separates a read failure from having no default
  // route.
  if (!text) return std::nullopt;
  return defaultRoutesFromTable(*text, firstIPv4ByInterface());
}

}  // namespace kv::platform
