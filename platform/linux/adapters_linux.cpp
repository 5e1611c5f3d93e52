#include <ifaddrs.h>
#include <net/if.h>
#include <net/if_arp.h>
// After <net/if.h>: the kernel headers must not bring their own interface structs.
#include <linux/ethtool.h>
#include <linux/sockios.h>
#include <netinet/in.h>
#include <sys/ioctl.h>
#include <sys/socket.h>
#include <unistd.h>

#include <algorithm>
#include <cstring>
#include <filesystem>
#include <map>
#include <sstream>
#include <string>

#include "platform/adapters.h"
#include "platform/system.h"
#include "text/trim.h"

namespace kv::platform {
namespace {

const std::filesystem::path kSysNet = "/sys/class/net";

std::string sysValue(const std::string& name, const char* attribute) {
  std::istringstream in(readSmallFile(kSysNet / name / attribute).value_or(""));
  std::string value;
  std::getline(in, value);
  return std::string(text::trimAsciiSpace(value));
}

bool sysHas(const std::string& name, const char* entry) {
  std::error_code ignored;
  return std::filesystem::exists(kSysNet / name / entry, ignored);
}

// The kernel driver behind the interface ("tun", "wireguard", "e1000e"...), which is
// what tells one virtual adapter from another here.
std::string driverName(const std::string& name) {
  int probe = ::socket(AF_INET, SOCK_DGRAM | SOCK_CLOEXEC, 0);
  if (probe < 0) return {};
  ethtool_drvinfo info{};
  info.cmd = ETHTOOL_GDRVINFO;
  ifreq request{};
  std::strncpy(request.ifr_name, name.c_str(), IFNAMSIZ - 1);
  // NOLINTNEXTLINE(cppcoreguidelines-pro-type-reinterpret-cast): the ioctl takes its request as bytes
  request.ifr_data = reinterpret_cast<char*>(&info);
  std::string driver;
  if (::ioctl(probe, SIOCETHTOOL, &request) == 0) {
    driver.assign(info.driver, strnlen(info.driver, sizeof info.driver));
  }
  ::close(probe);
  return std::string(text::trimAsciiSpace(driver));
}

std::uint32_t interfaceType(const std::string& name, const std::string& driver) {
  int arpType = std::atoi(sysValue(name, "type").c_str());
  switch (arpType) {
    case ARPHRD_ETHER:
      // TAP devices speak Ethernet but are tunnels all the same.
      if (driver == "tun" || sysHas(name, "tun_flags")) return kIfTypeTunnel;
      if (sysHas(name, "wireless") || sysHas(name, "phy80211")) return kIfTypeWireless;
      return kIfTypeEthernet;
    case ARPHRD_NONE:  // TUN, WireGuard
    case ARPHRD_TUNNEL:
    case ARPHRD_TUNNEL6:
    case ARPHRD_IPGRE:
    case ARPHRD_SIT:
      return kIfTypeTunnel;
    case ARPHRD_LOOPBACK:
      return kIfTypeLoopback;
    case ARPHRD_PPP:
      return kIfTypePpp;
    default:
      return kIfTypeOther;
  }
}

std::string socketAddressText(const sockaddr* address) {
  if (address == nullptr) return {};
  if (address->sa_family == AF_INET) {
    // NOLINTNEXTLINE(cppcoreguidelines-pro-type-reinterpret-cast): the family says which sockaddr it is
    const auto* v4 = reinterpret_cast<const sockaddr_in*>(address);
    std::array<std::uint8_t, 4> bytes{};
    std::memcpy(bytes.data(), &v4->sin_addr, bytes.size());
    return ipv4Text(bytes);
  }
  if (address->sa_family == AF_INET6) {
    // NOLINTNEXTLINE(cppcoreguidelines-pro-type-reinterpret-cast): the family says which sockaddr it is
    const auto* v6 = reinterpret_cast<const sockaddr_in6*>(address);
    std::array<std::uint8_t, 16> bytes{};
    std::memcpy(bytes.data(), &v6->sin6_addr, bytes.size());
    return ipv6Text(bytes);
  }
  return {};
}

}  // namespace

std::vector<AdapterInfo> enumAdapters() {
  ifaddrs* head = nullptr;
  if (::getifaddrs(&head) != 0) return {};
  std::map<std::string, AdapterInfo> byName;
  for (const ifaddrs* entry = head; entry != nullptr; entry = entry->ifa_next) {
    if (entry->ifa_name == nullptr) continue;
    auto [slot, created] = byName.try_emplace(entry->ifa_name);
    AdapterInfo& adapter = slot->second;
    if (created) {
      adapter.Name = std::string(text::trimAsciiSpace(entry->ifa_name));
      adapter.Index = ::if_nametoindex(entry->ifa_name);
      adapter.Desc = driverName(adapter.Name);
      adapter.IfType = interfaceType(adapter.Name, adapter.Desc);
      // RUNNING follows the operational state ("up", or "unknown" for links without carrier sensing).
      adapter.Up = (entry->ifa_flags & IFF_UP) != 0 && (entry->ifa_flags & IFF_RUNNING) != 0;
    }
    std::string address = socketAddressText(entry->ifa_addr);
    if (!address.empty()) adapter.IPs.push_back(address);
  }
  ::freeifaddrs(head);

  std::vector<AdapterInfo> adapters;
  for (auto& [name, adapter] : byName) adapters.push_back(std::move(adapter));
  std::stable_sort(adapters.begin(), adapters.end(),
                   [](const AdapterInfo& a, const AdapterInfo& b) { return a.Index < b.Index; });
  return adapters;
}

}  // namespace kv::platform
