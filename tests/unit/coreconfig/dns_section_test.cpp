/*
 * Checks the DNS section built from a node. It has three servers in a fixed order: first a DoH
 * server limited to the DoH domain list, then two plain addresses. Queries are IPv4-only, and
 * there is no fallback after a domain match. A hosts entry mapping a fixed internal name to the
 * node's address is added only for a public IPv4 server whose security is absent or "none".
 */
#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include <ostream>
#include <string>

#include "coreconfig/dns_section.h"
#include "coreconfig/domain_lists.h"
#include "coreconfig/routing.h"
#include "json_matchers.h"

namespace kv::coreconfig {
namespace {

using nlohmann::json;
using testing_support::JsonEq;

TEST(DnsSection, ServersStrategyAndFallbackPolicy) {
  // A host-name server adds no hosts map, so this shows the section without it.
  const Json dns = dnsSection({{"server", "node.example.net"}});
  ASSERT_EQ(dns["servers"].size(), 3U);
  EXPECT_EQ(dns["servers"][0]["address"], "https://1.1.1.1/dns-query");
  EXPECT_EQ(dns["servers"][0]["domains"].size(), 37U);
  // Both the domain count and the order must equal dohDomains().
  EXPECT_THAT(dns["servers"][0]["domains"], JsonEq(Json(domainRuleValues(dohDomains()))));
  EXPECT_EQ(dns["servers"][1], "223.5.5.5");
  EXPECT_EQ(dns["servers"][2], "119.29.29.29");
  EXPECT_EQ(dns["queryStrategy"], "UseIPv4");
  EXPECT_EQ(dns["disableFallbackIfMatch"], true);
  EXPECT_FALSE(dns.contains("hosts"));
}

// One node, and whether the hosts map must appear; name labels the generated test.
struct HostsCase {
  const char* name;
  json node;
  bool hasHosts;
};

// PrintTo makes gtest print the case name in failure output instead of raw bytes.
void PrintTo(const HostsCase& c, std::ostream* os) { *os << c.name; }

class DnsHostsTest : public testing::TestWithParam<HostsCase> {};

TEST_P(DnsHostsTest, MapsTheAliasOnlyWhenTheOutboundUsesIt) {
  const HostsCase& c = GetParam();
  const Json dns = dnsSection(c.node);
  if (c.hasHosts) {
    EXPECT_THAT(dns["hosts"], JsonEq(Json({{"node.panel.internal", "203.0.113.7"}})));
  } else {
    EXPECT_FALSE(dns.contains("hosts"));
  }
}

INSTANTIATE_TEST_SUITE_P(
    Nodes, DnsHostsTest,
    testing::Values(HostsCase{"plain_public", {{"server", " 203.0.113.7 "}}, true},
                    HostsCase{"explicit_none", {{"server", "203.0.113.7"}, {"security", "none"}},
                              true},
                    HostsCase{"tls", {{"server", "203.0.113.7"}, {"security", "tls"}}, false},
                    HostsCase{"reality", {{"server", "203.0.113.7"}, {"security", "reality"}},
                              false},
                    HostsCase{"host_name", {{"server", "node.example.net"}}, false},
                    HostsCase{"private", {{"server", "192.168.1.7"}}, false},
                    HostsCase{"no_server", json::object(), false}),
    [](const auto& testInfo) { return std::string(testInfo.param.name); });

}  // namespace
}  // namespace kv::coreconfig
