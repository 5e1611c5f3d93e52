/*
 * Finds IPv4 default routes: on Windows by parsing "route print -4" output, elsewhere from the
 * platform's own list.
 */
#include "sysnet/route_print.h"

#include "platform/command.h"
#include "sysnet/text.h"

namespace kv::sysnet {
namespace {

constexpr std::size_t kRouteFields = 5;
constexpr std::string_view kAnyAddress = "0.0.0.0";

}  // namespace

std::vector<platform::DefaultRoute> parseRoutePrint(std::string_view listing) {
  std::vector<platform::DefaultRoute> routes;
  std::size_t start = 0;
  while (start < listing.size()) {
    auto end = listing.find('\n', start);
    if (end == std::string_view::npos) end = listing.size();
    auto fields = splitFields(listing.substr(start, end - start));
    start = end + 1;
    if (fields.size() != kRouteFields || fields[0] != kAnyAddress || fields[1] != kAnyAddress) continue;
    routes.push_back({fields[2], fields[3], fields[4]});
  }
  return routes;
}

std::optional<std::vector<platform::DefaultRoute>> readDefaultRoutes() {
#if defined(_WIN32)
  auto listed = platform::runCapture("route", {"print", "-4"});
  // Output is parsed even when the command failed, as long as it printed something.
  if (!listed.ok() && listed.output.empty()) return std::nullopt;
  return parseRoutePrint(listed.output);
#else
  return platform::defaultRoutes();
#endif
}

}  // namespace kv::sysnet
