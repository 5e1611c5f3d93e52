// How the transport reads the authority of a URL (the probe asks its proxy for exactly this).
#include <gtest/gtest.h>

#include <vector>

#include "net/url.h"

namespace kv::test {
namespace {

TEST(UrlAuthority, PortComesFromTheUrlOrItsScheme) {
  struct Case {
    const char* url;
    const char* authority;
  };
  const std::vector<Case> cases = {
      {"https://example.test/trace", "example.test:443"},
      {"http://example.test/", "example.test:80"},
      {"https://example.test:8443/x", "example.test:8443"},
      {"https://[::1]:9/x", "[::1]:9"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.url);
    auto authority = net::authorityOf(c.url);
    ASSERT_TRUE(authority.ok()) << authority.error().message;
    EXPECT_EQ(authority.value(), c.authority);
  }
  EXPECT_FALSE(net::authorityOf("not a url at all").ok());
}

}  // namespace
}  // namespace kv::test
