#include <gtest/gtest.h>

#include <string_view>

#include "text/ascii_case.h"
#include "text/trim.h"

namespace kv::text {
namespace {

// One row per input: what each of the three senses of "blank" leaves of it.
struct TrimCase {
  std::string_view input;
  std::string_view ascii;
  std::string_view json;
  std::string_view unicode;
};

constexpr TrimCase kTrimCases[] = {
    {"", "", "", ""},
    {"plain", "plain", "plain", "plain"},
    {" \t\r\n x y \r\n\t ", "x y", "x y", "x y"},
    {" \t\n ", "", "", ""},
    // Vertical tab and form feed are ASCII space but no JSON white space.
    {"\v\f{} \f", "{}", "\v\f{} \f", "{}"},
    // No-break (U+00A0), ideographic (U+3000), NEL (U+0085) and thin (U+2009) spaces.
    {"\xC2\xA0\xE3\x80\x80x\xC2\x85\xE2\x80\x89", "\xC2\xA0\xE3\x80\x80x\xC2\x85\xE2\x80\x89",
     "\xC2\xA0\xE3\x80\x80x\xC2\x85\xE2\x80\x89", "x"},
    // Not space: a zero-width space (U+200B), a lone continuation byte, a cut sequence.
    {"\xE2\x80\x8Bx", "\xE2\x80\x8Bx", "\xE2\x80\x8Bx", "\xE2\x80\x8Bx"},
    {"\xA0x\xA0", "\xA0x\xA0", "\xA0x\xA0", "\xA0x\xA0"},
    {"x \xE3\x80", "x \xE3\x80", "x \xE3\x80", "x \xE3\x80"},
    // Inner space stays in every sense.
    {"\xE3\x80\x80 a\xE3\x80\x80" "b \xE3\x80\x80", "\xE3\x80\x80 a\xE3\x80\x80" "b \xE3\x80\x80",
     "\xE3\x80\x80 a\xE3\x80\x80" "b \xE3\x80\x80", "a\xE3\x80\x80" "b"},
};

TEST(Trim, EachSenseOfBlank) {
  for (const auto& c : kTrimCases) {
    SCOPED_TRACE(testing::PrintToString(std::string(c.input)));
    EXPECT_EQ(trimAsciiSpace(c.input), c.ascii);
    EXPECT_EQ(trimJsonSpace(c.input), c.json);
    EXPECT_EQ(trimUnicodeSpace(c.input), c.unicode);
  }
}

TEST(ToLowerAscii, FoldsOnlyAsciiLetters) {
  EXPECT_EQ(toLowerAscii("Xray.EXE @[Z]"), "xray.exe @[z]");
  // "É" in UTF-8 and a byte that is 'A' + 0x80 stay as they are.
  EXPECT_EQ(toLowerAscii("\xC3\x89T\xC1"), "\xC3\x89t\xC1");
}

}  // namespace
}  // namespace kv::text
