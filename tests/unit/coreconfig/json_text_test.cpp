// The document's text must stay byte for byte what the JSON library writes, so every case is
// checked against the library as well as, where it shows the rule, against literal text.
#include <gtest/gtest.h>

#include <array>
#include <cstdint>
#include <limits>
#include <ostream>
#include <string>

#include "coreconfig/json_text.h"

namespace kv::coreconfig {
namespace {

std::string libraryText(const Json& value) {
  return value.dump(-1, ' ', false, Json::error_handler_t::replace);
}

struct StringCase {
  const char* name;
  std::string text;
  std::string expected;  // the quoted JSON text
};

void PrintTo(const StringCase& c, std::ostream* os) { *os << c.name; }

const std::string kFffd = "\xEF\xBF\xBD";

class JsonTextStringTest : public testing::TestWithParam<StringCase> {};

TEST_P(JsonTextStringTest, EscapesLikeTheLibrary) {
  const StringCase& c = GetParam();
  EXPECT_EQ(compactJsonText(Json(c.text)), c.expected);
  EXPECT_EQ(compactJsonText(Json(c.text)), libraryText(Json(c.text)));
  // Keys go through the same escaping.
  const Json object = {{c.text, c.text}};
  EXPECT_EQ(compactJsonText(object), libraryText(object));
}

INSTANTIATE_TEST_SUITE_P(
    Strings, JsonTextStringTest,
    testing::Values(
        StringCase{"empty", "", R"("")"},
        StringCase{"plain", "domain:youtube.com", R"("domain:youtube.com")"},
        StringCase{"quote_backslash_slash", R"(a"b\c/d)", R"("a\"b\\c/d")"},
        StringCase{"named_escapes", "\b\t\n\f\r", R"("\b\t\n\f\r")"},
        StringCase{"other_controls_lowercase_hex", std::string("\x00\x01\x1f\x0b", 4),
                   R"("\u0000\u0001\u001f\u000b")"},
        StringCase{"delete_kept", "\x7f", "\"\x7f\""},
        StringCase{"valid_utf8_kept", "中文 ü 😀 \xE2\x80\xA8", "\"中文 ü 😀 \xE2\x80\xA8\""},
        StringCase{"lone_continuation", "a\x80z", "\"a" + kFffd + "z\""},
        StringCase{"bytes_that_start_nothing", "\xC0\xC1\xF5\xFF", "\"" + kFffd + kFffd + kFffd + kFffd + "\""},
        // The byte that breaks a sequence is read again on its own.
        StringCase{"broken_by_ascii", "\xC3(", "\"" + kFffd + "(\""},
        StringCase{"broken_by_new_lead", "\xE4\xB8\xE4\xB8\xAD", "\"" + kFffd + "中\""},
        StringCase{"broken_by_quote", "\xE4\"", "\"" + kFffd + "\\\"\""},
        StringCase{"overlong", "\xE0\x80\xAF", "\"" + kFffd + kFffd + kFffd + "\""},
        StringCase{"surrogate", "\xED\xA0\x80", "\"" + kFffd + kFffd + kFffd + "\""},
        StringCase{"above_unicode", "\xF4\x90\x80\x80", "\"" + kFffd + kFffd + kFffd + kFffd + "\""},
        StringCase{"truncated_at_end", "x\xF0\x9F\x98", "\"x" + kFffd + "\""}),
    [](const auto& testInfo) { return std::string(testInfo.param.name); });

// Every string of up to two bytes, and of three and four bytes drawn from the bytes where
// UTF-8's rules change, covers each way a sequence can start, continue, break and end.
TEST(JsonTextTest, ShortStringsMatchTheLibrary) {
  const std::array<unsigned char, 24> boundaries = {
      0x00, 0x1F, 0x22, 0x5C, 0x61, 0x7F, 0x80, 0x8F, 0x90, 0x9F, 0xA0, 0xBF,
      0xC0, 0xC2, 0xDF, 0xE0, 0xE1, 0xED, 0xEF, 0xF0, 0xF1, 0xF4, 0xF5, 0xFF};
  std::string text;
  const auto check = [&] {
    const Json value(text);
    ASSERT_EQ(compactJsonText(value), libraryText(value)) << testing::PrintToString(text);
  };
  for (int first = 0; first < 256; ++first) {
    for (int second = -1; second < 256; ++second) {
      text.assign(1, static_cast<char>(first));
      if (second >= 0) text += static_cast<char>(second);
      check();
      if (HasFatalFailure()) return;  // one mismatch says enough
    }
  }
  for (unsigned char a : boundaries) {
    for (unsigned char b : boundaries) {
      for (unsigned char c : boundaries) {
        for (int d = -1; d < static_cast<int>(boundaries.size()); ++d) {
          text = {static_cast<char>(a), static_cast<char>(b), static_cast<char>(c)};
          if (d >= 0) text += static_cast<char>(boundaries[d]);
          check();
          if (HasFatalFailure()) return;
        }
      }
    }
  }
}

TEST(JsonTextTest, StructuresAndNumbersMatchTheLibrary) {
  Json document = Json::object();
  document["empty_object"] = Json::object();
  document["empty_array"] = Json::array();
  document["nested"] = {{"list", {1, -2, true, false, nullptr, "x"}}, {"inner", {{"a", {}}}}};
  document["int_extremes"] = {std::numeric_limits<std::int64_t>::min(),
                              std::numeric_limits<std::int64_t>::max(), 0};
  document["uint_max"] = std::numeric_limits<std::uint64_t>::max();
  document["fractions"] = {0.5, 1e300, -0.0, 443.0};
  document["binary"] = Json::binary({1, 2, 3}, 7);
  EXPECT_EQ(compactJsonText(document), libraryText(document));
  EXPECT_EQ(compactJsonText(Json::array({Json::object(), 1, "a"})), R"([{},1,"a"])");
}

}  // namespace
}  // namespace kv::coreconfig
