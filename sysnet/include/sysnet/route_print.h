// Default routes as rows: from the Windows "route print -4" listing, or from the platform.
#pragma once

#include <optional>
#include <string_view>
#include <vector>

#include "platform/routes.h"

namespace kv::sysnet {

// The gateway of a route that needs none; such a row names no gateway to route through.
inline constexpr std::string_view kOnLinkGateway = "0.0.0.0";

// Every line of the listing that has exactly five fields and starts "0.0.0.0 0.0.0.0":
// gateway, interface address and metric as printed (a localised on-link word passes).
std::vector<platform::DefaultRoute> parseRoutePrint(std::string_view listing);

// This system's default routes; nothing when they cannot be read. On Windows that is
// "route print -4" read by parseRoutePrint, elsewhere the platform's own table.
std::optional<std::vector<platform::DefaultRoute>> readDefaultRoutes();

}  // namespace kv::sysnet
