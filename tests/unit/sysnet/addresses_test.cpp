/*
 * Tests the helpers that turn a server or panel address into IPv4 addresses for direct routes.
 * isIPv4Literal decides whether text needs resolving at all. resolveIPv4List and directIPsOf call
 * an injected HostLookup only for names and keep the IPv4 answers, and hostOfUrl pulls the host
 * out of a panel URL. FakeLookup answers from a map and counts calls, so the tests can show
 * literals never reach the resolver.
 */
#include <gtest/gtest.h>

#include <map>

#include "sysnet/addresses.h"

namespace kv::sysnet {
namespace {

TEST(IsIPv4Literal, Table) {
  struct Case {
    const char* text;
    bool literal;
  };
  // Leading zeros, a plus sign and surrounding whitespace are accepted; whitespace inside, empty
  // parts, a trailing dot, values over 255 and negative parts are not.
  const Case cases[] = {
      {"1.2.3.4", true},     {"01.2.3.4", true},   {"+1.2.3.4", true},   {" 10.0.0.1\t", true},
      {"255.255.255.255", true}, {"0.0.0.0", true},
      {"1.2.3", false},      {"1.2.3.4.5", false}, {"1.2.3.256", false}, {"1.2.3.-1", false},
      {"1.2. 3.4", false},   {"1..3.4", false},    {"", false},          {"a.b.c.d", false},
      {"1.2.3.4.", false},   {"example.com", false}, {"::1", false},
  };
  for (const auto& c : cases) EXPECT_EQ(isIPv4Literal(c.text), c.literal) << '"' << c.text << '"';
}

// A resolver that answers from a table and counts its questions.
struct FakeLookup {
  std::map<std::string, std::vector<std::string>> answers;
  int calls = 0;

  // The returned function captures this, so the FakeLookup must outlive every call; an unknown
  // host produces an error.
  HostLookup function() {
    return [this](const std::string& host) -> Result<std::vector<std::string>> {
      ++calls;
      auto found = answers.find(host);
      if (found == answers.end()) return makeError("lookup " + host + ": no such host");
      return found->second;
    };
  }
};

TEST(ResolveIPv4List, LiteralsNamesAndFailures) {
  FakeLookup lookup;
  lookup.answers["node.example"] = {"203.0.113.7", "2001:db8::7", "::ffff:203.0.113.8", "203.0.113.9"};

  EXPECT_EQ(resolveIPv4List("  203.0.113.1 ", lookup.function()), std::vector<std::string>{"203.0.113.1"});
  EXPECT_EQ(resolveIPv4List("   ", lookup.function()), std::vector<std::string>{});
  // Literal and blank input are answered without any lookup.
  EXPECT_EQ(lookup.calls, 0);

  EXPECT_EQ(resolveIPv4List(" node.example ", lookup.function()),
            (std::vector<std::string>{"203.0.113.7", "203.0.113.9"}));
  EXPECT_EQ(resolveIPv4List("gone.example", lookup.function()), std::vector<std::string>{});
}

TEST(PanelAddresses, HostOfUrl) {
  struct Case {
    const char* url;
    const char* host;
  };
  const Case cases[] = {
      {"https://api.example.com/v1", "api.example.com"},
      {"https://127.0.0.1:8443", "127.0.0.1"},
      {"https://[::1]:8443/api", "::1"},
      {"https://user@panel.example:443/x?y", "panel.example"},
      {"", ""},
  };
  for (const auto& c : cases) EXPECT_EQ(hostOfUrl(c.url), c.host) << c.url;
}

TEST(PanelAddresses, DirectIPs) {
  FakeLookup lookup;
  lookup.answers["panel.example"] = {"2001:db8::1", "198.51.100.4", "::FFFF:198.51.100.5"};

  EXPECT_EQ(directIPsOf("198.51.100.9", lookup.function()), std::vector<std::string>{"198.51.100.9"});
  EXPECT_EQ(directIPsOf("2001:db8::9", lookup.function()), std::vector<std::string>{"2001:db8::9"});
  EXPECT_EQ(directIPsOf("", lookup.function()), std::vector<std::string>{});
  EXPECT_EQ(lookup.calls, 0);

  EXPECT_EQ(directIPsOf("panel.example", lookup.function()),
            (std::vector<std::string>{"198.51.100.4", "198.51.100.5"}));
  EXPECT_EQ(directIPsOf("gone.example", lookup.function()), std::vector<std::string>{});
}

TEST(PanelAddresses, SystemResolverAnswersLocalhost) {
  auto answers = lookupHost("localhost");
  ASSERT_TRUE(answers) << answers.error().message;
  // Without an injected lookup, resolveIPv4List goes to the system resolver, so this test depends
  // on the machine resolving localhost to 127.0.0.1.
  EXPECT_EQ(resolveIPv4List("localhost"), std::vector<std::string>{"127.0.0.1"});
}

}  // namespace
}  // namespace kv::sysnet
