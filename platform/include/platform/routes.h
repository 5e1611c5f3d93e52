// The system's IPv4 default routes, one row per route as the routing table shows it.
#pragma once

#include <optional>
#include <string>
#include <vector>

namespace kv::platform {

struct DefaultRoute {
  std::string gateway;           // dotted; "0.0.0.0" or a word for an on-link route
  std::string interfaceAddress;  // the IPv4 address of the interface it leaves by; may be empty
  std::string metric;            // as the table shows it; callers decide whether it is a number

  bool operator==(const DefaultRoute&) const = default;
};

// Every IPv4 default route in table order; nothing when the table cannot be read.
std::optional<std::vector<DefaultRoute>> defaultRoutes();

}  // namespace kv::platform
