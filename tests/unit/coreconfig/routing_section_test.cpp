/*
 * Checks the routing section that routingSection builds from xrayOptions: a head of up to six
 * fixed rules, then a tail chosen by RouteMode. describe reduces each rule to a short signature of
 * its first inbound, its condition keys and its outbound, so a whole rule list compares as a
 * vector of strings. Separate tests then pin the exact JSON of chosen rules. fullOptions turns on
 * every optional head rule, so its head matches kFixedHead. Tests that start from a default
 * xrayOptions lose the probe rule, and the process and IP rules when nothing usable is set, which
 * shifts every later index.
 */
#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include <ostream>
#include <string>
#include <vector>

#include "coreconfig/domain_lists.h"
#include "coreconfig/routing.h"
#include "json_matchers.h"

namespace kv::coreconfig {
namespace {

using testing_support::JsonEq;

// Inbound condition for rules that apply only to traffic entering through the tun inbound; it is
// compared as a whole array, so an extra tag would fail the match.
const Json kFromTun = Json::array({"tun"});

// Sets a probe port, two own process names and one parseable IPv4 direct address, so every
// optional head rule appears and only routeMode and processes change the tail.
xrayOptions fullOptions(int routeMode, std::vector<std::string> processes) {
  xrayOptions options;
  options.probePort = 10086;
  options.selfNames = {"KelvoraVPN", "xray"};
  options.directIPs = {"198.51.100.1"};
  options.RouteMode = routeMode;
  options.RouteProcesses = std::move(processes);
  return options;
}

// A readable signature of one rule: where it applies and where it sends.
std::string describe(const Json& rule) {
  // Only the first inbound tag is read; a rule without inboundTag applies to every inbound and
  // shows as "*".
  std::string text = rule.contains("inboundTag") ? rule["inboundTag"][0].get<std::string>() : "*";
  // Keys are listed in this fixed order, not the JSON's, and only their presence counts: the UDP
  // 443 block rule reads "tun network port -> block" whatever its values.
  for (const char* key : {"network", "port", "process", "ip", "domain"}) {
    if (rule.contains(key)) text += std::string(" ") + key;
  }
  return text + " -> " + rule["outboundTag"].get<std::string>();
}

std::vector<std::string> describeAll(const Json& routing) {
  std::vector<std::string> rules;
  for (const Json& rule : routing["rules"]) rules.push_back(describe(rule));
  return rules;
}

// Expected head for fullOptions, in output order: the UDP 443 block, the probe inbound, own
// processes sent direct from any inbound, direct addresses, tun DNS on port 53 to dns-out, then
// port 53 direct with no inbound condition.
const std::vector<std::string> kFixedHead = {
    "tun network port -> block", "probe -> proxy", "* process -> direct",
    "tun ip -> direct",          "tun port -> dns-out", "* port -> direct"};

std::vector<std::string> withHead(std::vector<std::string> tail) {
  std::vector<std::string> all = kFixedHead;
  all.insert(all.end(), tail.begin(), tail.end());
  return all;
}

// Smart-split tail in order: foreign domains via proxy, domestic domains direct, private domains
// and private IPs direct, the non-domestic geosite via proxy, then domestic geosite and geoip
// direct.
const std::vector<std::string> kSmartRules = {
    "tun domain -> proxy", "tun domain -> direct", "tun domain -> direct", "tun ip -> direct",
    "tun domain -> proxy", "tun domain -> direct", "tun ip -> direct"};

std::vector<std::string> smartThen(const std::string& last) {
  std::vector<std::string> tail = kSmartRules;
  tail.push_back(last);
  return tail;
}

// name labels the case and, through the generator below, becomes the test name's suffix; tail is
// what must follow kFixedHead.
struct ModeCase {
  const char* name;
  int mode;
  std::vector<std::string> processes;
  std::vector<std::string> tail;
};

// Lets gtest print a failing parameter by its name instead of dumping the struct's bytes.
void PrintTo(const ModeCase& c, std::ostream* os) { *os << c.name; }

class RouteModeTest : public testing::TestWithParam<ModeCase> {};

TEST_P(RouteModeTest, FixedRulesThenTheModesTail) {
  const ModeCase& c = GetParam();
  EXPECT_EQ(describeAll(routingSection(fullOptions(c.mode, c.processes))), withHead(c.tail));
}

// Modes 1 and 2 add a process rule only when at least one non-blank program is given, otherwise
// they fall back to the single proxy catch-all; modes 0 and 3 ignore the program list, and values
// outside 0 to 3 behave as mode 0. Each name must be unique and use only letters, digits and
// underscores, because the generator turns it into a test name.
INSTANTIATE_TEST_SUITE_P(
    Modes, RouteModeTest,
    testing::Values(
        ModeCase{"global", 0, {}, {"tun -> proxy"}},
        ModeCase{"global_ignores_programs", 0, {"a.exe"}, {"tun -> proxy"}},
        ModeCase{"chosen_via_proxy", 1, {"a.exe"}, {"tun process -> proxy", "tun -> direct"}},
        ModeCase{"chosen_via_proxy_none", 1, {}, {"tun -> proxy"}},
        ModeCase{"chosen_direct", 2, {"a.exe"}, {"tun process -> direct", "tun -> proxy"}},
        ModeCase{"chosen_direct_none", 2, {}, {"tun -> proxy"}},
        // Blank names would make an empty process condition, which matches every program.
        ModeCase{"chosen_direct_blank_only", 2, {" ", ""}, {"tun -> proxy"}},
        ModeCase{"chosen_via_proxy_blank_only", 1, {"\t"}, {"tun -> proxy"}},
        ModeCase{"smart_split", 3, {}, smartThen("tun -> proxy")},
        ModeCase{"smart_split_ignores_programs", 3, {"a.exe"}, smartThen("tun -> proxy")},
        ModeCase{"negative_acts_as_global", -1, {"a.exe"}, {"tun -> proxy"}},
        ModeCase{"too_large_acts_as_global", 4, {"a.exe"}, {"tun -> proxy"}}),
    [](const auto& testInfo) { return std::string(testInfo.param.name); });

// 7 is six head rules plus the catch-all, 14 is six plus seven smart rules plus the catch-all, and
// 8 is six plus the process rule and the tun direct catch-all.
TEST(RoutingSection, RuleCountsWithAndWithoutOptionalRules) {
  EXPECT_EQ(routingSection(fullOptions(0, {}))["rules"].size(), 7U);
  EXPECT_EQ(routingSection(fullOptions(3, {}))["rules"].size(), 14U);
  EXPECT_EQ(routingSection(fullOptions(1, {"a.exe"}))["rules"].size(), 8U);

  // With no probe port there is no probe rule; the blank entry and the host name both fail to
  // parse as addresses, so the IP rule goes too and five rules remain.
  xrayOptions bare;  // no probe, no usable direct addresses
  bare.selfNames = {"KelvoraVPN", "xray"};
  bare.directIPs = {"  ", "api.example.com"};
  EXPECT_EQ(describeAll(routingSection(bare)),
            (std::vector<std::string>{"tun network port -> block", "* process -> direct",
                                      "tun port -> dns-out", "* port -> direct", "tun -> proxy"}));
}

// Index 3, the direct-address rule, is checked separately and index 6 is the global catch-all;
// ports are strings, and the own-process rule has no inboundTag, so it matches on every inbound.
TEST(RoutingSection, FixedRulesHaveTheirExactContent) {
  const Json rules = routingSection(fullOptions(0, {}))["rules"];
  EXPECT_THAT(rules[0], JsonEq(Json({{"type", "field"}, {"inboundTag", kFromTun},
                                     {"network", "udp"}, {"port", "443"},
                                     {"outboundTag", "block"}})));
  EXPECT_THAT(rules[1], JsonEq(Json({{"type", "field"}, {"inboundTag", Json::array({"probe"})},
                                     {"outboundTag", "proxy"}})));
  EXPECT_THAT(rules[2], JsonEq(Json({{"type", "field"},
                                     {"process", Json::array({"KelvoraVPN", "xray"})},
                                     {"outboundTag", "direct"}})));
  EXPECT_THAT(rules[4], JsonEq(Json({{"type", "field"}, {"inboundTag", kFromTun},
                                     {"port", "53"}, {"outboundTag", "dns-out"}})));
  EXPECT_THAT(rules[5], JsonEq(Json({{"type", "field"}, {"port", "53"},
                                     {"outboundTag", "direct"}})));
  EXPECT_THAT(rules[6], JsonEq(Json({{"type", "field"}, {"inboundTag", kFromTun},
                                     {"outboundTag", "proxy"}})));
  // Even a default xrayOptions yields this domainStrategy, so it depends on no option.
  EXPECT_EQ(routingSection(xrayOptions{})["domainStrategy"], "IPIfNonMatch");
}

TEST(RoutingSection, DirectAddressesKeepOnlyTrimmedEntriesThatParse) {
  xrayOptions options;
  options.directIPs = {" 198.51.100.1 ", "   ", "api.example.com", "2001:db8::1", "300.1.1.1",
                       "198.51.100.2"};
  const Json rules = routingSection(options)["rules"];
  ASSERT_EQ(rules.size(), 5U);
  EXPECT_THAT(rules[1], JsonEq(Json({{"type", "field"}, {"inboundTag", kFromTun},
                                     {"ip", Json::array({"198.51.100.1", "2001:db8::1",
                                                         "198.51.100.2"})},
                                     {"outboundTag", "direct"}})));
}

TEST(RoutingSection, OwnNamesRuleSkipsBlankNamesAndDisappearsWhenNoneAreLeft) {
  xrayOptions options;
  // Blankness is judged after trimming, but a kept name is copied as given, so the second name
  // keeps its trailing space.
  options.selfNames = {" ", "xray "};
  EXPECT_THAT(routingSection(options)["rules"][1],
              JsonEq(Json({{"type", "field"}, {"process", Json::array({"xray "})},
                           {"outboundTag", "direct"}})));

  // An empty process condition would send every connection direct, bypassing the node.
  options.selfNames = {"", "  "};
  const Json routing = routingSection(options);
  // Only the block, tun DNS, port 53 direct and catch-all rules remain.
  ASSERT_EQ(routing["rules"].size(), 4U);
  for (const Json& rule : routing["rules"]) {
    EXPECT_FALSE(rule.contains("process")) << rule;
  }
}

TEST(RoutingSection, ChosenProgramsKeepTheirNamesUntrimmed) {
  const Json rules =
      routingSection(fullOptions(2, {"steam.exe ", " ", "qbittorrent.exe"}))["rules"];
  // In mode 2 the process rule is always second to last, just before the tun proxy catch-all,
  // whatever the head's length.
  const Json& chosen = rules[rules.size() - 2];
  EXPECT_THAT(chosen, JsonEq(Json({{"type", "field"}, {"inboundTag", kFromTun},
                                   {"process", Json::array({"steam.exe ", "qbittorrent.exe"})},
                                   {"outboundTag", "direct"}})));
}

TEST(RoutingSection, SmartSplitRulesCarryTheBuiltInListsAndGeoLists) {
  const Json rules = routingSection(fullOptions(3, {}))["rules"];
  ASSERT_EQ(rules.size(), 14U);

  // The foreign rule is the core list followed by the extra list, 74 values in all; index 35 being
  // the first extra entry means the core list holds 35 and the extra list 39.
  std::vector<std::string> foreign = domainRuleValues(foreignCoreDomains());
  for (const std::string& value : domainRuleValues(foreignExtraDomains())) foreign.push_back(value);
  EXPECT_EQ(rules[6]["domain"].size(), 74U);
  EXPECT_THAT(rules[6]["domain"], JsonEq(Json(foreign)));
  EXPECT_EQ(rules[6]["domain"][0], "domain:" + std::string(foreignCoreDomains()[0]));
  EXPECT_EQ(rules[6]["domain"][35], "domain:" + std::string(foreignExtraDomains()[0]));
  EXPECT_EQ(rules[7]["domain"].size(), 47U);
  EXPECT_THAT(rules[7]["domain"], JsonEq(Json(domainRuleValues(domesticDomains()))));

  const std::vector<std::pair<const char*, const char*>> geo = {
      {"domain", "geosite:private"}, {"ip", "geoip:private"},
      {"domain", "geosite:geolocation-!cn"}, {"domain", "geosite:cn"}, {"ip", "geoip:cn"}};
  // Rules 8 to 12 each hold one geo value under the key named in geo; their outbounds are covered
  // by kSmartRules in the mode test.
  for (std::size_t i = 0; i < geo.size(); ++i) {
    EXPECT_EQ(rules[8 + i][geo[i].first], Json::array({geo[i].second})) << i;
    EXPECT_EQ(rules[8 + i]["inboundTag"], kFromTun) << i;
  }
}

// Order is kept rather than sorted, and an empty list gives an empty result.
TEST(DomainRuleValues, PrefixesEachDomainInOrder) {
  const std::vector<std::string_view> domains = {"b.example", "a.example"};
  EXPECT_EQ(domainRuleValues(domains),
            (std::vector<std::string>{"domain:b.example", "domain:a.example"}));
  EXPECT_TRUE(domainRuleValues({}).empty());
}

}  // namespace
}  // namespace kv::coreconfig
