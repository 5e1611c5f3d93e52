/*
 * Checks the text helpers behind the self-test report: masking ids, writing durations in short
 * unit notation, quoting text for one line and flooring to whole seconds. It also checks the
 * core-check, exit-test, default-route and error lines. Each helper is called alone with fixed
 * inputs, so the expected strings are the exact report text.
 */
#include <gtest/gtest.h>

#include <chrono>
#include <string>

#include "selftest/report_text.h"

namespace kv::selftest {
namespace {

using namespace std::chrono_literals;

TEST(Mask, KeepsFourBytesAtEachEndOnlyOfIdsLongerThanEight) {
  struct Case {
    std::string id;
    std::string shown;
  } cases[] = {
      {"5f3c1e8a-9b2d-4c7e-8a1f-2d6b0c9e4f71", "5f3c****4f71"},
      {"123456789", "1234****6789"},
      {"12345678", "***"},
      {"abc", "***"},
      {"", "***"},
  };
  // Nine characters is the shortest id shown in part: 1234 and 6789 stay and only the fifth
  // character is hidden, while eight or fewer give a fixed three asterisks.
  for (const auto& c : cases) EXPECT_EQ(mask(c.id), c.shown) << c.id;
}

TEST(FormatDuration, UsesTheShortUnitNotation) {
  struct Case {
    std::chrono::nanoseconds duration;
    const char* text;
  } cases[] = {
      {0ns, "0s"},
      {999ns, "999ns"},
      {1500ns, "1.5µs"},
      {350ms, "350ms"},
      {1234567ns, "1.234567ms"},
      {1500ms, "1.5s"},
      {12s, "12s"},
      {90s, "1m30s"},
      {120s, "2m0s"},
      {3600s, "1h0m0s"},
      {3723500ms, "1h2m3.5s"},
      {-1500ms, "-1.5s"},
  };
  // Below a second the largest fitting unit among ns, µs and ms is used with a fraction; from a
  // minute up, lower units are written even when zero. For example 3723500ms is 1h, 2m and 3.5s,
  // and a negative value gets a leading minus.
  for (const auto& c : cases) EXPECT_EQ(formatDuration(c.duration), c.text) << c.duration.count();
}

TEST(QuoteText, EscapesWhatWouldBreakTheLineAndKeepsReadableText) {
  struct Case {
    std::string text;
    std::string quoted;
  } cases[] = {
      {"", R"("")"},
      {"客服微信 kelvora", R"("客服微信 kelvora")"},
      {"say \"hi\"\\", R"("say \"hi\"\\")"},
      {"a\nb\tc\r", R"("a\nb\tc\r")"},
      {std::string("x\x01y\x7f", 4), R"("x\x01y\x7f")"},
      {"bad \xff byte", R"("bad \xff byte")"},
      {"cut \xe5\xae", R"("cut \xe5\xae")"},
  };
  // Valid UTF-8 stays readable, while control bytes, DEL, a stray 0xff and a cut-off multi-byte
  // sequence become \xNN; quote, backslash, newline, tab and CR get short escapes.
  for (const auto& c : cases) EXPECT_EQ(quoteText(c.text), c.quoted) << c.text;
}

TEST(WholeSeconds, RoundsDown) {
  EXPECT_EQ(wholeSeconds(12700ms), 12);
  EXPECT_EQ(wholeSeconds(999ms), 0);
  EXPECT_EQ(wholeSeconds(45s), 45);
}

TEST(CoreCheckLine, SuccessKeepsTheLast400BytesOfTheTrimmedOutput) {
  std::string output;
  // 1000 bytes cycling through a to z, padded with blanks on both sides so that trimming is
  // exercised.
  for (int i = 0; i < 1000; ++i) output += static_cast<char>('a' + i % 26);
  std::string padded = "\n  " + output + " \r\n";

  // On success only the last 400 of the 1000 trimmed bytes remain, that is output.substr(600); on
  // failure the whole trimmed output follows the error text.
  EXPECT_EQ(coreCheckLine(std::nullopt, padded), "内核配置校验: 通过\n" + output.substr(600));
  EXPECT_EQ(coreCheckLine(Error{"exit status 23"}, padded), "内核配置校验: 失败 exit status 23\n" + output);
}

TEST(CoreCheckLine, ShortOutputIsKeptWhole) {
  EXPECT_EQ(coreCheckLine(std::nullopt, "Configuration OK.\n"), "内核配置校验: 通过\nConfiguration OK.");
  // Exactly 400 bytes are not cut, and with empty output the line still ends in a newline.
  EXPECT_EQ(coreCheckLine(std::nullopt, std::string(400, 'x')), "内核配置校验: 通过\n" + std::string(400, 'x'));
  EXPECT_EQ(coreCheckLine(Error{"no such file"}, ""), "内核配置校验: 失败 no such file\n");
}

TEST(ExitTestText, JoinsLinesWithBars) {
  // Empty lines, including the leading and trailing ones, are dropped before joining.
  EXPECT_EQ(exitTestText("\nfl=1\nip=127.0.0.1\nts=5\n"), "fl=1 | ip=127.0.0.1 | ts=5");
  EXPECT_EQ(exitTestText(""), "");
}

TEST(DefaultRouteLine, ShowsGatewayInterfaceAndMetric) {
  platform::DefaultRoute route{.gateway = "192.168.1.1", .interfaceAddress = "192.168.1.20", .metric = "25"};
  EXPECT_EQ(defaultRouteLine(kDefaultRouteLabel, route), "  默认路由: gw=192.168.1.1 if=192.168.1.20 metric=25");
  // An empty interface address still prints its key, as if=.
  platform::DefaultRoute onLink{.gateway = "0.0.0.0", .interfaceAddress = "", .metric = "0"};
  EXPECT_EQ(defaultRouteLine(kRouteAfterDropLabel, onLink), "  断开后默认路由: gw=0.0.0.0 if= metric=0");
}

TEST(ErrorText, NamesAMissingErrorNil) {
  EXPECT_EQ(errorText(std::nullopt), "<nil>");
  EXPECT_EQ(errorText(Error{"exit status 7"}), "exit status 7");
}

}  // namespace
}  // namespace kv::selftest
