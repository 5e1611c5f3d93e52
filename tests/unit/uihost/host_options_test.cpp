/*
 * Checks parseHostOptions, which turns a list of command-line words into either a HostOptions or
 * an error with a message. Each known option fills its own member, and a repeated --core-pack-url
 * is appended in the given order. An empty list yields empty members, and each kind of mistake is
 * refused with one fixed message rather than skipped.
 */
#include "host_options.h"

#include <gtest/gtest.h>

#include <string>
#include <vector>

namespace kv::uihost {
namespace {

TEST(HostOptions, EveryOptionLandsInItsMemberAndPackAddressesKeepTheirOrder) {
  // 64 characters is the exact length --core-pack-sha256 accepts, and the uppercase 'A' shows that
  // capital hexadecimal letters pass as well.
  const std::string digest(64, 'A');
  auto parsed = parseHostOptions({"--api-base", "https://localhost:4431/api/v1", "--api-fallback",
                                  "https://127.0.0.2:4431/api/v1", "--ca", "/tmp/ca.pem", "--core-pack-url",
                                  "https://localhost:4431/downloads/core-linux.zip", "--core-pack-url",
                                  "http://127.0.0.2:8081/downloads/core-linux.zip", "--core-pack-sha256", digest,
                                  "--probe-url", "https://127.0.0.1:4431/cdn-cgi/trace"});
  // Streaming the parser's message makes a refusal show its reason instead of a bare false.
  ASSERT_TRUE(parsed) << parsed.error().message;
  const HostOptions& options = parsed.value();
  EXPECT_EQ(options.apiBase, "https://localhost:4431/api/v1");
  EXPECT_EQ(options.apiFallback, "https://127.0.0.2:4431/api/v1");
  EXPECT_EQ(options.caFile, "/tmp/ca.pem");
  // Both --core-pack-url values survive in the order given; a second use of the option appends
  // rather than replacing the first.
  EXPECT_EQ(options.corePackUrls, (std::vector<std::string>{"https://localhost:4431/downloads/core-linux.zip",
                                                            "http://127.0.0.2:8081/downloads/core-linux.zip"}));
  EXPECT_EQ(options.corePackSha256, digest);
  EXPECT_EQ(options.probeUrl, "https://127.0.0.1:4431/cdn-cgi/trace");
}

TEST(HostOptions, NoArgumentsKeepTheProfile) {
  auto parsed = parseHostOptions({});
  ASSERT_TRUE(parsed);
  // With no words every member stays at its empty default, so nothing from the command line
  // overrides other settings.
  EXPECT_TRUE(parsed.value().apiBase.empty());
  EXPECT_TRUE(parsed.value().corePackUrls.empty());
}

TEST(HostOptions, MistakesAreRefusedRatherThanIgnored) {
  struct Case {
    std::vector<std::string> arguments;
    std::string error;
  };
  // Each case pairs the arguments with the exact message expected. An empty value counts as
  // missing. Three digits and 63 digits plus 'g' are both refused, so length and digit set are
  // each checked. A bare word with no dashes is reported as an unknown option, not taken as
  // positional.
  const std::vector<Case> cases = {
      {{"--api-bsae", "x"}, "unknown option --api-bsae"},
      {{"--api-base"}, "--api-base needs a value"},
      {{"--ca", ""}, "--ca needs a value"},
      {{"--core-pack-sha256", "abc"}, "--core-pack-sha256 takes 64 hexadecimal digits"},
      {{"--core-pack-sha256", std::string(63, 'a') + "g"}, "--core-pack-sha256 takes 64 hexadecimal digits"},
      {{"positional"}, "unknown option positional"},
  };
  for (const auto& c : cases) {
    auto parsed = parseHostOptions(c.arguments);
    // The expected message is streamed so a wrongly accepted case names itself in the failure.
    ASSERT_FALSE(parsed) << c.error;
    EXPECT_EQ(parsed.error().message, c.error);
  }
}

}  // namespace
}  // namespace kv::uihost
