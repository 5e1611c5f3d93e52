#include "platform/routes.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <regex>

#include "platform/adapters.h"
#include "platform/system.h"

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

// The test runner's private network has one default route of its own making; the system's
// table must show it with the interface's address and at least the route's own metric.
TEST(WindowsRoutes, TheKnownDefaultRouteIsListed) {
  auto gateway = environmentValue("KV_TEST_DEFAULT_GATEWAY");
  if (!gateway) GTEST_SKIP() << "runs in the runner's private network (root only)";
  auto routes = defaultRoutes();
  ASSERT_TRUE(routes.has_value());
  auto found = std::find_if(routes->begin(), routes->end(), [&](const DefaultRoute& r) { return r.gateway == *gateway; });
  ASSERT_NE(found, routes->end()) << "no default route through " << *gateway;
  EXPECT_EQ(found->interfaceAddress, environmentValue("KV_TEST_DEFAULT_INTERFACE").value_or(""));
  EXPECT_GE(std::stoll(found->metric), std::stoll(environmentValue("KV_TEST_DEFAULT_METRIC").value_or("0")));
}

}  // namespace
}  // namespace kv::platform
