/*
 * Checks decodeSelfTestConfig, which turns JSON text into a SelfTestConfig or into an error whose
 * message names what failed. Unknown keys are ignored, and missing keys, nulls and a top-level
 * null leave fields at their defaults. Waits beyond a day are capped at 86,400 seconds, while a
 * wrongly typed key, a non-object document or unparsable text is refused.
 */
#include <gtest/gtest.h>

#include <chrono>
#include <string>

#include "selftest/config.h"

namespace kv::selftest {
namespace {

TEST(SelfTestConfig, ReadsEveryKey) {
  auto config = decodeSelfTestConfig(R"({"username":"demo","password":"demo1234","node_id":2,"probe":true,
      "tun_seconds":30,"auto_update":true,"kick_after":5,"extra":"ignored"})");
  ASSERT_TRUE(config) << config.error().message;
  EXPECT_EQ(config.value(), (SelfTestConfig{.Username = "demo",
                                            .Password = "demo1234",
                                            .NodeID = 2,
                                            .Probe = true,
                                            .TunSeconds = 30,
                                            .AutoUpdate = true,
                                            .KickAfter = 5}));
}

TEST(SelfTestConfig, MissingAndNullKeysAreZero) {
  // A bare null document counts as an empty object, not as an error.
  for (const char* text : {"{}", R"({"username":null,"node_id":null,"probe":null})", "null"}) {
    auto config = decodeSelfTestConfig(text);
    ASSERT_TRUE(config) << text << ": " << config.error().message;
    EXPECT_EQ(config.value(), SelfTestConfig{}) << text;
  }
}

// Seconds turned into a wait must not overflow: 1e10 s or 2^63-1 s once made the tunnel
// drop after seconds and the kick fire at once.
TEST(SelfTestConfig, HugeWaitsAreCappedAtADay) {
  for (const char* text : {R"({"tun_seconds":10000000000,"kick_after":10000000000})",
                           R"({"tun_seconds":9223372036854775807,"kick_after":9223372036854775807})"}) {
    auto config = decodeSelfTestConfig(text);
    ASSERT_TRUE(config) << text << ": " << config.error().message;
    EXPECT_EQ(config.value().TunSeconds, 86'400) << text;
    EXPECT_EQ(config.value().KickAfter, 86'400) << text;
    // The cap of 86,400 s converts to 86,400,000 ms, far inside the millisecond range, so the wait
    // stays positive.
    EXPECT_GT(std::chrono::duration_cast<std::chrono::milliseconds>(std::chrono::seconds(config.value().TunSeconds)),
              std::chrono::milliseconds(0));
  }
}

// 99999999999999999999 is past the 64-bit integer range and is refused, whereas 1e10 and 2^63-1
// fit and are capped; messages are matched by substring, so the key name or "parse error" only has
// to appear.
TEST(SelfTestConfig, RefusesWhatDoesNotFitTheRecord) {
  struct Case {
    const char* text;
    const char* mentions;
  } cases[] = {
      {R"({"node_id":"2"})", "node_id"},
      {R"({"node_id":1.5})", "node_id"},
      {R"({"tun_seconds":99999999999999999999})", "tun_seconds"},
      {R"({"probe":"yes"})", "probe"},
      {R"({"username":7})", "username"},
      {R"({"kick_after":true})", "kick_after"},
      {"[1,2]", "array"},
      {R"({"username":"demo")", "parse error"},
      {"", "parse error"},
  };
  for (const auto& c : cases) {
    auto config = decodeSelfTestConfig(c.text);
    ASSERT_FALSE(config) << c.text;
    EXPECT_NE(config.error().message.find(c.mentions), std::string::npos) << c.text << " -> " << config.error().message;
  }
}

}  // namespace
}  // namespace kv::selftest
