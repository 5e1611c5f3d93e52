/*
 * Checks buildXrayConfig, which turns a node and options into the core's compact JSON document.
 * connectOptions gives a full option set: both local ports, an interface, its own program names, a
 * direct IP and smart-split routing. buildParsed parses the result so that tests can look inside
 * sections. The tests pin the top-level sections, integer-only numbers, the fixed section
 * contents, and the single member strict mode adds. They also cover the dropping of probe and
 * metrics for ports that are not positive, the fixed outbound order, names that are not valid
 * UTF-8, and identical text for equal inputs.
 */
#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "coreconfig/document.h"
#include "json_matchers.h"

namespace kv::coreconfig {
namespace {

using nlohmann::json;
using testing_support::JsonEq;

// A small TLS node shared by most tests.
const nodeConfig kNode = {{"server", "node.example.net"}, {"uuid", "u"}, {"security", "tls"}};

xrayOptions connectOptions() {
  xrayOptions options;
  options.metricsPort = 10085;
  options.probePort = 10086;
  options.iface = "eth0";
  options.selfNames = {"KelvoraVPN", "xray"};
  options.directIPs = {"198.51.100.1"};
  options.RouteMode = kRouteModeSmartSplit;
  return options;
}

// When building fails, this records a non-fatal failure and returns an empty Json.
Json buildParsed(const nodeConfig& node, const xrayOptions& options) {
  const Result<std::string> text = buildXrayConfig(node, options);
  EXPECT_TRUE(text.ok());
  return text.ok() ? Json::parse(text.value()) : Json();
}

// Collects each entry's tag member, in order; every entry must be an object with a string tag.
std::vector<std::string> tagsOf(const Json& list) {
  std::vector<std::string> tags;
  for (const Json& entry : list) tags.push_back(entry["tag"]);
  return tags;
}

// Walks the whole tree. where builds a slash path such as /inbounds/1/port, so a failure names the
// value it found.
void expectNoFractionalNumbers(const Json& value, const std::string& where) {
  EXPECT_FALSE(value.is_number_float()) << where;
  if (value.is_structured()) {
    for (const auto& [key, child] : value.items()) {
      expectNoFractionalNumbers(child, where + "/" + key);
    }
  }
}

TEST(BuildXrayConfig, IsCompactJsonWithExactlyTheTopLevelSections) {
  const Result<std::string> text = buildXrayConfig(kNode, connectOptions());
  ASSERT_TRUE(text.ok());
  const Json document = Json::parse(text.value());
  EXPECT_EQ(document.dump(), text.value());  // no indentation, no newline

  std::vector<std::string> keys;
  for (const auto& [key, value] : document.items()) keys.push_back(key);
  // UnorderedElementsAre: the set of keys must match exactly, in any order.
  EXPECT_THAT(keys, testing::UnorderedElementsAre("log", "stats", "policy", "inbounds",
                                                  "outbounds", "routing", "dns", "metrics"));
}

TEST(BuildXrayConfig, NumbersAreIntegersAndPortsInRulesAreTexts) {
  const Json document = buildParsed(kNode, connectOptions());
  expectNoFractionalNumbers(document, "");
  // The first rule's port is the text "443", while inbound ports stay numbers.
  EXPECT_EQ(document["routing"]["rules"][0]["port"], "443");
  EXPECT_TRUE(document["inbounds"][1]["port"].is_number_integer());
}

TEST(BuildXrayConfig, FixedSectionsHaveTheirValues) {
  const Json document = buildParsed(kNode, connectOptions());
  EXPECT_THAT(document["log"], JsonEq(Json({{"loglevel", "warning"}, {"access", "none"}})));
  EXPECT_THAT(document["stats"], JsonEq(Json::object()));
  // Levels 0 and 8 share the same timeouts, and the tun inbound uses userLevel 8.
  const Json level = {{"handshake", 4}, {"connIdle", 300}, {"uplinkOnly", 1}, {"downlinkOnly", 1}};
  EXPECT_THAT(document["policy"],
              JsonEq(Json({{"levels", {{"0", level}, {"8", level}}},
                           {"system", {{"statsOutboundUplink", true},
                                       {"statsOutboundDownlink", true}}}})));
  // inbounds[0] is tun and inbounds[1] is probe, listening on the probe port.
  EXPECT_THAT(document["inbounds"][1],
              JsonEq(Json({{"tag", "probe"}, {"listen", "127.0.0.1"}, {"port", 10086},
                           {"protocol", "socks"},
                           {"settings", {{"auth", "noauth"}, {"udp", false}}}})));
  EXPECT_THAT(document["outbounds"][2],
              JsonEq(Json({{"tag", "block"}, {"protocol", "blackhole"},
                           {"settings", {{"response", {{"type", "http"}}}}}})));
  EXPECT_THAT(document["outbounds"][3], JsonEq(Json({{"tag", "dns-out"}, {"protocol", "dns"}})));
  // metrics listens on loopback at the metrics port, 10085 here.
  EXPECT_THAT(document["metrics"], JsonEq(Json({{"listen", "127.0.0.1:10085"}})));
}

TEST(BuildXrayConfig, TunInboundAsksForLeakBlockingOnlyWhenStrict) {
  xrayOptions options = connectOptions();
  const Json strict = buildParsed(kNode, options);
  EXPECT_THAT(strict["inbounds"][0], JsonEq(Json::parse(R"({
    "tag": "tun", "protocol": "tun",
    "settings": {"name": "xray0", "desc": "KelvoraVPN", "MTU": 1500, "userLevel": 8,
                 "gateway": ["26.26.26.1/30"], "dns": ["1.1.1.1"],
                 "autoSystemRoutingTable": ["0.0.0.0/0"],
                 "autoSystemWfpBlockLeak": ["dns", "misconfigtun"]},
    "sniffing": {"enabled": true, "destOverride": ["http", "tls", "quic"], "routeOnly": false}
  })")));

  // The relaxed retry must differ by that one member and nothing else.
  options.strict = false;
  const Json relaxed = buildParsed(kNode, options);
  EXPECT_FALSE(relaxed["inbounds"][0]["settings"].contains("autoSystemWfpBlockLeak"));
  Json expected = strict;
  // Removing that one member from the strict document must give the relaxed document exactly.
  expected["inbounds"][0]["settings"].erase("autoSystemWfpBlockLeak");
  EXPECT_THAT(relaxed, JsonEq(expected));
}

TEST(BuildXrayConfig, ZeroOrNegativePortsLeaveOutProbeAndMetrics) {
  // 0 and -1 both count as no port.
  for (const int port : {0, -1}) {
    xrayOptions options = connectOptions();
    options.metricsPort = port;
    options.probePort = port;
    const Json document = buildParsed(kNode, options);
    EXPECT_EQ(tagsOf(document["inbounds"]), std::vector<std::string>{"tun"});
    EXPECT_FALSE(document.contains("metrics"));
    for (const Json& rule : document["routing"]["rules"]) {
      // value() gives an empty array for a rule with no inboundTag, so only a rule tagged probe
      // can fail here.
      EXPECT_NE(rule.value("inboundTag", Json::array()), Json::array({"probe"}));
    }
    EXPECT_EQ(tagsOf(document["outbounds"]),
              (std::vector<std::string>{"proxy", "direct", "block", "dns-out"}));
  }
}

TEST(BuildXrayConfig, OutboundsAreAlwaysTheSameFourInOrder) {
  // An empty node with default options still builds, and the proxy port falls back to 443.
  const Json document = buildParsed(json::object(), xrayOptions{});
  EXPECT_EQ(tagsOf(document["outbounds"]),
            (std::vector<std::string>{"proxy", "direct", "block", "dns-out"}));
  EXPECT_EQ(document["outbounds"][0]["settings"]["vnext"][0]["port"], 443);
}

TEST(BuildXrayConfig, NamesThatAreNotUtf8DoNotFailTheStart) {
  xrayOptions options = connectOptions();
  options.RouteMode = kRouteModeChosenViaProxy;
  // "\xff\xfe" and "\xc3" are not valid UTF-8, yet the build must still succeed.
  options.RouteProcesses = {"ok.exe", std::string("bad\xff\xfe.exe")};
  options.iface = "eth\xc3";
  const Result<std::string> text = buildXrayConfig(kNode, options);
  ASSERT_TRUE(text.ok());
  const Json document = Json::parse(text.value());
  // In this mode the chosen-programs rule is second to last.
  const Json& chosen = document["routing"]["rules"][document["routing"]["rules"].size() - 2];
  EXPECT_EQ(chosen["process"][0], "ok.exe");
  // The bad name is kept as a second entry rather than dropped.
  EXPECT_EQ(chosen["process"].size(), 2U);
}

TEST(BuildXrayConfig, SameInputsGiveTheSameText) {
  const Result<std::string> first = buildXrayConfig(kNode, connectOptions());
  const Result<std::string> second = buildXrayConfig(kNode, connectOptions());
  ASSERT_TRUE(first.ok() && second.ok());
  // Two builds must give identical text, so the output carries nothing that varies between runs.
  EXPECT_EQ(first.value(), second.value());
}

}  // namespace
}  // namespace kv::coreconfig
