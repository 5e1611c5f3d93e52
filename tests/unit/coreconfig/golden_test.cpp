// Whole documents for representative nodes and option sets, each checked by hand once.
#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include <fstream>
#include <map>
#include <sstream>
#include <ostream>
#include <string>

#include "coreconfig/document.h"
#include "json_matchers.h"

namespace kv::coreconfig {
namespace {

using testing_support::canonicalJson;

// KV_CORECONFIG_GOLDEN_DIR must be defined at build time; the test reads nodes/ and documents/
// under it.
const std::string kGoldenDir = KV_CORECONFIG_GOLDEN_DIR;

// A missing file records a failure and gives empty text, which the JSON parse then rejects by
// throwing.
std::string readFile(const std::string& path) {
  std::ifstream file(path);
  EXPECT_TRUE(file.good()) << path;
  std::stringstream text;
  text << file.rdbuf();
  return text.str();
}

nlohmann::json readJsonFile(const std::string& path) { return nlohmann::json::parse(readFile(path)); }

const std::vector<std::string> kOwnNames = {"KelvoraVPN", "xray"};

// Named option sets; a case picks one by name, and a misspelled name throws from at().
std::map<std::string, xrayOptions> optionSets() {
  std::map<std::string, xrayOptions> sets;
  // o is reset with {} before each set, so no member carries over from the set before it.
  xrayOptions o;

  o = {};
  o.metricsPort = 10085;
  o.probePort = 10086;
  o.iface = "eth0";
  o.selfNames = kOwnNames;
  // Padded, host-name and blank entries exercise how direct IPs are cleaned.
  o.directIPs = {"198.51.100.1", " 2001:db8::1 ", "api.example.com", "  "};
  sets["global_full"] = o;

  o = {};
  o.strict = false;
  sets["global_bare"] = o;

  o = {};
  o.metricsPort = 10085;
  o.probePort = 10086;
  o.selfNames = kOwnNames;
  o.RouteMode = 1;
  o.RouteProcesses = {"firefox", "chrome"};
  sets["chosen_proxy_programs"] = o;

  o = {};
  o.metricsPort = 10085;
  o.strict = false;
  o.iface = "wlan0";
  o.selfNames = kOwnNames;
  o.RouteMode = 1;
  sets["chosen_proxy_none"] = o;

  o = {};
  o.probePort = 10086;
  o.iface = "eth0";
  o.selfNames = kOwnNames;
  o.directIPs = {"198.51.100.1"};
  o.RouteMode = 2;
  // A blank name and a padded name exercise trimming in the program list.
  o.RouteProcesses = {"steam", "  ", "qbittorrent "};
  sets["chosen_direct_programs"] = o;

  o = {};
  o.metricsPort = 10085;
  o.probePort = 10086;
  o.selfNames = kOwnNames;
  o.RouteMode = 2;
  sets["chosen_direct_none"] = o;

  o = {};
  o.metricsPort = 10085;
  o.probePort = 10086;
  o.iface = "eth0";
  o.selfNames = kOwnNames;
  o.directIPs = {"198.51.100.1"};
  o.RouteMode = 3;
  o.RouteProcesses = {"firefox"};
  sets["smart_split"] = o;

  // What the self-test run passes.
  o = {};
  o.metricsPort = 10899;
  o.probePort = 10898;
  o.selfNames = kOwnNames;
  sets["selftest"] = o;
  return sets;
}

// A node file name and an option set name; together they also form the expected document's file
// name.
struct GoldenCase {
  const char* node;
  const char* options;
};

// Shows the pair in failure output.
void PrintTo(const GoldenCase& c, std::ostream* os) { *os << c.node << " with " << c.options; }

class GoldenDocumentTest : public testing::TestWithParam<GoldenCase> {};

TEST_P(GoldenDocumentTest, MatchesTheReviewedDocument) {
  const GoldenCase& c = GetParam();
  const nodeConfig node = readJsonFile(kGoldenDir + "/nodes/" + c.node + ".json");
  const Result<std::string> text = buildXrayConfig(node, optionSets().at(c.options));
  ASSERT_TRUE(text.ok()) << text.error().message;

  // The expected file is documents/<node>__<options>.json.
  const std::string expectedPath = kGoldenDir + "/documents/" + c.node + "__" + c.options + ".json";
  const nlohmann::json expected = readJsonFile(expectedPath);
  // This first comparison ignores member order through canonicalJson, so a difference in content
  // shows up on its own. The check after it also needs the same order and the same compact dump
  // settings: no indent, no ASCII escaping, and invalid UTF-8 replaced.
  EXPECT_EQ(canonicalJson(nlohmann::json::parse(text.value())), canonicalJson(expected));
  // The core gets the reviewed document byte for byte: its members in the same order, in the
  // JSON library's own compact form.
  EXPECT_EQ(text.value(), Json::parse(readFile(expectedPath)).dump(-1, ' ', false,
                                                                  Json::error_handler_t::replace));
}

// Each case pairs one node with one option set, and global_full is used twice.
INSTANTIATE_TEST_SUITE_P(
    Documents, GoldenDocumentTest,
    testing::Values(GoldenCase{"plain_ipv4", "global_full"},
                    GoldenCase{"tls_ws_alpn", "global_bare"},
                    GoldenCase{"reality_vision", "smart_split"},
                    GoldenCase{"grpc_tls", "chosen_proxy_programs"},
                    GoldenCase{"h2_xtls", "chosen_proxy_none"},
                    GoldenCase{"http_plain_hostname", "chosen_direct_programs"},
                    GoldenCase{"xhttp_reality", "chosen_direct_none"},
                    GoldenCase{"httpupgrade_tls", "selftest"},
                    GoldenCase{"unknown_transport_private", "global_full"}),
    [](const auto& testInfo) {
      // Generated names take the node__options form, the same as the expected file's name.
      return std::string(testInfo.param.node) + "__" + testInfo.param.options;
    });

}  // namespace
}  // namespace kv::coreconfig
