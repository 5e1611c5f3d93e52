#include "platform/routes.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <regex>

#include "platform/adapters.h"

namespace kv::platform {
namespace {

// The machine's routes are not the test's to choose (a Wine host in a container may have
// none), so this holds for whatever default routes there are.
TEST(WindowsRoutes, DefaultRoutesReadInTheTableForm) {
  auto routes = defaultRoutes();
  ASSERT_TRUE(routes.has_value());

  const std::regex dotted(R"(\d{1,3}\.\d{1,3}\.\d{1,3}\.\d{1,3})");
  const std::regex number(R"(\d+)");
  auto adapters = enumAdapters();
  for (const auto& route : *routes) {
    EXPECT_TRUE(std::regex_match(route.gateway, dotted)) << route.gateway;
    EXPECT_TRUE(std::regex_match(route.metric, number)) << route.metric;
    if (route.interfaceAddress.empty()) continue;
    // The interface column is matched against adapter addresses, so it must be one of them.
    EXPECT_TRUE(std::any_of(adapters.begin(), adapters.end(), [&](const AdapterInfo& a) {
      return std::find(a.IPs.begin(), a.IPs.end(), route.interfaceAddress) != a.IPs.end();
    })) << route.interfaceAddress;
  }
}

}  // namespace
}  // namespace kv::platform
