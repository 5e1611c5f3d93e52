/*
 * Checks how a node description becomes the VLESS proxy outbound. needsDomainAlias decides whether
 * the server address is swapped for an alias, streamSettings picks the security layer and the
 * transport, alpnList and the TLS and REALITY settings fill the security members, and
 * proxyOutbound puts all of it together with the user entry and port. Node descriptions are small
 * JSON objects, and results are compared with JsonEq, which ignores member order but tells 443
 * apart from 443.0.
 */
#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include <ostream>
#include <string>
#include <vector>

#include "coreconfig/proxy_outbound.h"
#include "json_matchers.h"

namespace kv::coreconfig {
namespace {

using nlohmann::json;
using testing_support::JsonEq;

// Returns a reference into the outbound passed in, so callers copy the result before a temporary
// outbound is destroyed.
const Json& serverEntry(const Json& outbound) { return outbound["settings"]["vnext"][0]; }

// A null security pointer leaves the key out, so "absent" and "none" are tested as separate cases.
struct AliasCase {
  const char* security;  // nullptr: key absent
  const char* server;
  bool expected;
};

void PrintTo(const AliasCase& c, std::ostream* os) {
  *os << (c.security != nullptr ? c.security : "(absent)") << " " << c.server;
}

class NeedsDomainAliasTest : public testing::TestWithParam<AliasCase> {};

// The security word and the server are both trimmed before the decision is made.
TEST_P(NeedsDomainAliasTest, OnlyPlainNodesOnPublicIPv4) {
  const AliasCase& c = GetParam();
  nodeConfig node = {{"server", c.server}, {"uuid", "u"}};
  if (c.security != nullptr) node["security"] = c.security;

  EXPECT_EQ(needsDomainAlias(node), c.expected);

  // The address, the resolver hint and the alias decision must move together.
  const Json outbound = proxyOutbound(node, xrayOptions{});
  // When an alias is used, the address becomes kNodeAliasName and sockopt gets domainStrategy
  // UseIP. Otherwise the server text is copied as given and no sockopt is written.
  EXPECT_EQ(serverEntry(outbound)["address"],
            c.expected ? std::string(kNodeAliasName) : std::string(c.server));
  EXPECT_EQ(outbound["streamSettings"].contains("sockopt"), c.expected);
  if (c.expected) {
    EXPECT_THAT(outbound["streamSettings"]["sockopt"], JsonEq(Json({{"domainStrategy", "UseIP"}})));
  }
}

// "bogus" gets no alias, although streamSettings writes the layer as "none" for unknown words: the
// decision uses the word itself. Private and shared ranges, host names, IPv6 and empty servers
// never get an alias.
INSTANTIATE_TEST_SUITE_P(
    Cases, NeedsDomainAliasTest,
    testing::Values(AliasCase{nullptr, "203.0.113.7", true},
                    AliasCase{"none", "203.0.113.7", true},
                    AliasCase{" none ", " 203.0.113.7 ", true},
                    AliasCase{"tls", "203.0.113.7", false},
                    AliasCase{"reality", "203.0.113.7", false},
                    AliasCase{"bogus", "203.0.113.7", false},
                    AliasCase{nullptr, "10.0.0.7", false},
                    AliasCase{nullptr, "100.64.0.1", false},
                    AliasCase{nullptr, "node.example.net", false},
                    AliasCase{nullptr, "2001:db8::7", false},
                    AliasCase{nullptr, "", false}));

// The word as given, the layer it should be written as, and the one settings member expected
// alongside it.
struct SecurityCase {
  const char* security;
  const char* writtenAs;
  const char* settingsKey;  // nullptr: no settings object
};

void PrintTo(const SecurityCase& c, std::ostream* os) { *os << '"' << c.security << '"'; }

class SecurityLayerTest : public testing::TestWithParam<SecurityCase> {};

// Both settings keys are checked for every case, so a case passes only when the expected key is
// present and the other is absent, or when both are absent.
TEST_P(SecurityLayerTest, ChoosesTheLayerByExactWord) {
  const SecurityCase& c = GetParam();
  const nodeConfig node = {{"server", "node.example.net"}, {"security", c.security}};
  const Json stream = streamSettings(node);
  EXPECT_EQ(stream["security"], c.writtenAs);
  for (const char* key : {"tlsSettings", "realitySettings"}) {
    const bool expected = c.settingsKey != nullptr && std::string(c.settingsKey) == key;
    EXPECT_EQ(stream.contains(key), expected) << key;
  }
}

// Words are trimmed but matched case-sensitively. "xtls" is written as tls, and every other word,
// including "TLS", falls to "none".
INSTANTIATE_TEST_SUITE_P(Words, SecurityLayerTest,
                         testing::Values(SecurityCase{"tls", "tls", "tlsSettings"},
                                         SecurityCase{"xtls", "tls", "tlsSettings"},
                                         SecurityCase{" tls ", "tls", "tlsSettings"},
                                         SecurityCase{"reality", "reality", "realitySettings"},
                                         SecurityCase{"none", "none", nullptr},
                                         SecurityCase{"TLS", "none", nullptr},
                                         SecurityCase{"Reality", "none", nullptr},
                                         SecurityCase{"ssl", "none", nullptr}));

// The node to read, the expected network word, and the single transport settings member expected
// with its full content.
struct TransportCase {
  const char* name;
  json node;
  const char* network;
  const char* settingsKey;  // nullptr: no transport settings
  Json settings;
};

void PrintTo(const TransportCase& c, std::ostream* os) { *os << c.name; }

class TransportTest : public testing::TestWithParam<TransportCase> {};

// All five known settings keys are checked, so an extra transport member would also fail the case.
TEST_P(TransportTest, WritesTheWordAndItsSettings) {
  const TransportCase& c = GetParam();
  const Json stream = streamSettings(c.node);
  EXPECT_EQ(stream["network"], c.network);
  const std::vector<std::string> knownKeys = {"wsSettings", "grpcSettings", "httpSettings",
                                              "xhttpSettings", "httpupgradeSettings"};
  for (const std::string& key : knownKeys) {
    if (c.settingsKey != nullptr && key == c.settingsKey) {
      EXPECT_THAT(stream[key], JsonEq(c.settings));
    } else {
      EXPECT_FALSE(stream.contains(key)) << key;
    }
  }
}

// A missing transport gives tcp. Any other word is written unchanged, even unknown or upper-case
// words, and only ws, grpc, h2 or http, xhttp and httpupgrade get settings. A path defaults to
// "/". ws writes a Host header and h2 writes a one-item host list only when a host is given, while
// xhttp and httpupgrade always write host, empty if it is absent.
INSTANTIATE_TEST_SUITE_P(
    Words, TransportTest,
    testing::Values(
        TransportCase{"absent", json::object(), "tcp", nullptr, {}},
        TransportCase{"tcp", {{"transport", "tcp"}, {"path", "/x"}}, "tcp", nullptr, {}},
        TransportCase{"unknown_passes_through", {{"transport", "kcp"}}, "kcp", nullptr, {}},
        TransportCase{"case_sensitive", {{"transport", "WS"}, {"host", "h"}}, "WS", nullptr, {}},
        TransportCase{"ws_with_host",
                      {{"transport", "ws"}, {"host", "cdn.example.net"}, {"path", "/ray"}},
                      "ws", "wsSettings",
                      {{"path", "/ray"}, {"headers", {{"Host", "cdn.example.net"}}}}},
        TransportCase{"ws_without_host", {{"transport", "ws"}}, "ws", "wsSettings",
                      {{"path", "/"}}},
        TransportCase{"grpc_empty_service_name_kept", {{"transport", "grpc"}}, "grpc",
                      "grpcSettings", {{"serviceName", ""}}},
        TransportCase{"grpc", {{"transport", "grpc"}, {"service_name", " svc "}}, "grpc",
                      "grpcSettings", {{"serviceName", "svc"}}},
        TransportCase{"h2_with_host", {{"transport", "h2"}, {"host", "h"}, {"path", "/p"}}, "h2",
                      "httpSettings", {{"path", "/p"}, {"host", Json::array({"h"})}}},
        TransportCase{"http_without_host", {{"transport", "http"}}, "http", "httpSettings",
                      {{"path", "/"}}},
        TransportCase{"xhttp_defaults", {{"transport", "xhttp"}}, "xhttp", "xhttpSettings",
                      {{"path", "/"}, {"host", ""}, {"mode", "auto"}}},
        TransportCase{"xhttp",
                      {{"transport", "xhttp"}, {"host", "h"}, {"path", "/x"}, {"mode", "one"}},
                      "xhttp", "xhttpSettings", {{"path", "/x"}, {"host", "h"}, {"mode", "one"}}},
        TransportCase{"httpupgrade_defaults", {{"transport", "httpupgrade"}}, "httpupgrade",
                      "httpupgradeSettings", {{"path", "/"}, {"host", ""}}}),
    [](const auto& testInfo) { return std::string(testInfo.param.name); });

struct AlpnCase {
  const char* name;
  json alpn;  // null: absent
  std::vector<std::string> expected;
};

void PrintTo(const AlpnCase& c, std::ostream* os) { *os << c.name; }

class AlpnTest : public testing::TestWithParam<AlpnCase> {};

// When the list is empty, the TLS settings leave out the "alpn" member instead of writing an empty
// array.
TEST_P(AlpnTest, SplitsTrimsAndDropsEmptyItems) {
  const AlpnCase& c = GetParam();
  nodeConfig node = {{"security", "tls"}};
  if (!c.alpn.is_null()) node["alpn"] = c.alpn;
  EXPECT_EQ(alpnList(node), c.expected);
  const Json tls = tlsSettings(node);
  if (c.expected.empty()) {
    EXPECT_FALSE(tls.contains("alpn"));
  } else {
    EXPECT_THAT(tls["alpn"], JsonEq(Json(c.expected)));
  }
}

// The value is split on commas, each piece is trimmed and empty pieces are dropped, keeping the
// order. A value that is not a string gives an empty list.
INSTANTIATE_TEST_SUITE_P(
    Cases, AlpnTest,
    testing::Values(AlpnCase{"absent", json(), {}},
                    AlpnCase{"one", "h2", {"h2"}},
                    AlpnCase{"two_with_blanks", " h2 ,  http/1.1 ", {"h2", "http/1.1"}},
                    AlpnCase{"order_kept", "http/1.1,h2", {"http/1.1", "h2"}},
                    AlpnCase{"empty_pieces_dropped", ",h2,,http/1.1,", {"h2", "http/1.1"}},
                    AlpnCase{"only_commas_and_blanks", " , ,, ", {}},
                    AlpnCase{"not_text", json::array({"h2"}), {}}),
    [](const auto& testInfo) { return std::string(testInfo.param.name); });

struct SniCase {
  const char* name;
  json node;
  const char* expected;  // nullptr: no serverName member
};

void PrintTo(const SniCase& c, std::ostream* os) { *os << c.name; }

class ServerNameTest : public testing::TestWithParam<SniCase> {};

// The TLS and REALITY settings share one rule for serverName, so each case checks both.
TEST_P(ServerNameTest, SniFallsBackToHostInBothLayers) {
  const SniCase& c = GetParam();
  for (const Json& settings : {tlsSettings(c.node), realitySettings(c.node)}) {
    if (c.expected == nullptr) {
      EXPECT_FALSE(settings.contains("serverName"));
    } else {
      EXPECT_EQ(settings["serverName"], c.expected);
    }
  }
}

// An sni that is blank after trimming counts as absent and the host is used instead. When both are
// blank or missing, serverName is left out.
INSTANTIATE_TEST_SUITE_P(
    Cases, ServerNameTest,
    testing::Values(SniCase{"sni_wins", {{"sni", "a.example"}, {"host", "b.example"}}, "a.example"},
                    SniCase{"host_when_sni_absent", {{"host", "b.example"}}, "b.example"},
                    SniCase{"host_when_sni_blank", {{"sni", "  "}, {"host", "b.example"}},
                            "b.example"},
                    SniCase{"neither", json::object(), nullptr},
                    SniCase{"both_blank", {{"sni", ""}, {"host", " "}}, nullptr}),
    [](const auto& testInfo) { return std::string(testInfo.param.name); });

// By default allowInsecure is false and the fingerprint is chrome. The string "true" does not
// enable insecure mode; only JSON true does.
TEST(TlsSettings, DefaultsAndOnlyJsonTrueAllowsInsecure) {
  EXPECT_THAT(tlsSettings({{"allow_insecure", "true"}}),
              JsonEq(Json({{"allowInsecure", false}, {"fingerprint", "chrome"}})));
  EXPECT_EQ(tlsSettings({{"allow_insecure", true}, {"fingerprint", "ios"}})["allowInsecure"], true);
  EXPECT_EQ(tlsSettings({{"fingerprint", "ios"}})["fingerprint"], "ios");
}

// REALITY ignores alpn and allow_insecure, yet always writes publicKey and shortId, even when
// empty, and defaults spiderX to "/".
TEST(RealitySettings, KeepsEmptyKeysAndHasNoTlsOnlyMembers) {
  const Json reality = realitySettings({{"alpn", "h2"}, {"allow_insecure", true}});
  EXPECT_THAT(reality, JsonEq(Json({{"publicKey", ""},
                                    {"shortId", ""},
                                    {"spiderX", "/"},
                                    {"fingerprint", "chrome"}})));
}

// Encryption defaults to "none", and "flow" appears only when the node gives one.
TEST(ProxyOutbound, UserEntryCarriesFlowOnlyWhenGiven) {
  const Json without = serverEntry(proxyOutbound({{"uuid", "id-1"}}, xrayOptions{}))["users"];
  EXPECT_THAT(without, JsonEq(Json::array({{{"id", "id-1"}, {"encryption", "none"}}})));

  const nodeConfig node = {{"uuid", "id-1"}, {"flow", "xtls-rprx-vision"}, {"encryption", "x"}};
  const Json with = serverEntry(proxyOutbound(node, xrayOptions{}))["users"];
  EXPECT_THAT(with, JsonEq(Json::array(
                        {{{"id", "id-1"}, {"encryption", "x"}, {"flow", "xtls-rprx-vision"}}})));
}

// The port follows nodeInt with a fallback of 443: 8443.5 becomes 8443, while true and " 8443"
// give 443.
TEST(ProxyOutbound, PortIsAlwaysAnInteger) {
  struct Case {
    json port;
    std::int64_t expected;
  };
  for (const Case& c : {Case{8443, 8443}, Case{"8443", 8443}, Case{8443.5, 8443}, Case{true, 443},
                        Case{" 8443", 443}}) {
    const Json port = serverEntry(proxyOutbound({{"port", c.port}}, xrayOptions{}))["port"];
    EXPECT_TRUE(port.is_number_integer()) << c.port;
    EXPECT_EQ(port, c.expected) << c.port;
  }
}

// Even an empty description gives every member: an empty address and id, port 443, tcp with no
// security, and mux disabled.
TEST(ProxyOutbound, EmptyDescriptionStillYieldsACompleteOutbound) {
  const Json expected = Json::parse(R"({
    "tag": "proxy", "protocol": "vless",
    "settings": {"vnext": [{"address": "", "port": 443,
                            "users": [{"id": "", "encryption": "none"}]}]},
    "streamSettings": {"network": "tcp", "security": "none"},
    "mux": {"enabled": false}})");
  EXPECT_THAT(proxyOutbound(json::object(), xrayOptions{}), JsonEq(expected));
}

// A public IPv4 server with no security gets the alias, so the UseIP option and the trimmed
// interface binding are merged into one sockopt object.
TEST(ProxyOutbound, InterfaceBindingJoinsTheAliasSocketOptions) {
  xrayOptions options;
  options.iface = " eth0 ";
  const Json outbound = proxyOutbound({{"server", "203.0.113.7"}}, options);
  EXPECT_THAT(outbound["streamSettings"]["sockopt"],
              JsonEq(Json({{"domainStrategy", "UseIP"},
                           {"interface", "eth0"},
                           {"tcpFastOpen", true},
                           {"tcpNoDelay", true},
                           {"tcpKeepAliveInterval", 15},
                           {"tcpKeepAliveIdle", 30}})));
}

}  // namespace
}  // namespace kv::coreconfig
