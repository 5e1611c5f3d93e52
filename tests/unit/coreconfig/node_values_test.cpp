/*
 * Checks the helpers that read single values out of a node description: nodeStr, nodeInt, nodeBool
 * and toAnySlice. Each case puts one value under the key "k" (or leaves it out) and compares the
 * result with the expected value or with the fallback. Together they set the coercion rules for
 * text, numbers, booleans and lists that node-reading code relies on.
 */
#include <gtest/gtest.h>

#include <cstdint>
#include <ostream>
#include <string>
#include <vector>

#include "coreconfig/node_config.h"

namespace kv::coreconfig {
namespace {

using nlohmann::json;

// A null value makes the test leave the key out entirely, so the absent-key case needs no separate
// flag.
struct StrCase {
  const char* name;
  json value;  // null means the key is absent
  std::string expected;
};

void PrintTo(const StrCase& c, std::ostream* os) { *os << c.name; }

class NodeStrTest : public testing::TestWithParam<StrCase> {};

// The fallback " fb " has blanks around it on purpose: getting it back unchanged shows that only
// values read from the node are trimmed.
TEST_P(NodeStrTest, TrimsTextAndFallsBackOtherwise) {
  const StrCase& c = GetParam();
  nodeConfig node = json::object();
  if (!c.value.is_null()) node["k"] = c.value;
  EXPECT_EQ(nodeStr(node, "k", " fb "), c.expected);
}

// Trimming also removes U+3000 and U+00A0. Text that is empty after trimming, and any value that
// is not a string, gives the fallback.
INSTANTIATE_TEST_SUITE_P(
    Cases, NodeStrTest,
    testing::Values(StrCase{"plain", "tls", "tls"},
                    StrCase{"blanks_around", " \ttls\n ", "tls"},
                    StrCase{"inner_blank_kept", " a b ", "a b"},
                    StrCase{"ideographic_and_nbsp", "\u3000tls\u00a0", "tls"},
                    StrCase{"absent_gives_fallback_unchanged", json(), " fb "},
                    StrCase{"blank_only", " \t ", " fb "},
                    StrCase{"empty", "", " fb "},
                    StrCase{"number", 1, " fb "},
                    StrCase{"boolean", true, " fb "},
                    StrCase{"list", json::array({"tls"}), " fb "},
                    StrCase{"object", json::object({{"a", "b"}}), " fb "}),
    [](const auto& testInfo) { return std::string(testInfo.param.name); });

// An explicit JSON null under the key, a null description and an array description all give the
// fallback.
TEST(NodeStr, ExplicitNullAndNonObjectDescriptionsGiveTheFallback) {
  EXPECT_EQ(nodeStr(json::parse(R"({"k": null})"), "k", "fb"), "fb");
  EXPECT_EQ(nodeStr(json(), "k", "fb"), "fb");
  EXPECT_EQ(nodeStr(json::array({"k"}), "k", "fb"), "fb");
}

// The value is raw JSON text, so the parser decides whether it becomes an integer, an unsigned
// number or a float.
struct IntCase {
  const char* name;
  const char* valueJson;  // as the decoder sees it
  std::int64_t expected;
};

void PrintTo(const IntCase& c, std::ostream* os) { *os << c.name; }

class NodeIntTest : public testing::TestWithParam<IntCase> {};

TEST_P(NodeIntTest, CoercesLikeTheNodeTable) {
  const IntCase& c = GetParam();
  // For example, "443.9" becomes {"k": 443.9}, which is stored as a floating-point number.
  const nodeConfig node = json::parse(std::string(R"({"k": )") + c.valueJson + "}");
  EXPECT_EQ(nodeInt(node, "k", 443), c.expected);
}

// Floats are cut toward zero, so -2.7 gives -2. Text must be a plain decimal with at most one
// leading sign, no blanks and a value within int64; otherwise 443 stands. "9223372036854775808" is
// one past int64's maximum, so it falls back, while the maximum itself is accepted.
INSTANTIATE_TEST_SUITE_P(
    Cases, NodeIntTest,
    testing::Values(IntCase{"integer", "8443", 8443},
                    IntCase{"negative_integer", "-5", -5},
                    IntCase{"float_truncated", "443.9", 443},
                    IntCase{"negative_float_toward_zero", "-2.7", -2},
                    IntCase{"text", R"("8443")", 8443},
                    IntCase{"text_plus_sign", R"("+8443")", 8443},
                    IntCase{"text_minus_sign", R"("-12")", -12},
                    IntCase{"text_leading_blank", R"(" 8443")", 443},
                    IntCase{"text_trailing_blank", R"("8443 ")", 443},
                    IntCase{"text_decimal_point", R"("8443.0")", 443},
                    IntCase{"text_hex", R"("0x20")", 443},
                    IntCase{"text_two_signs", R"("+-5")", 443},
                    IntCase{"text_sign_only", R"("-")", 443},
                    IntCase{"text_empty", R"("")", 443},
                    IntCase{"text_overflow", R"("9223372036854775808")", 443},
                    IntCase{"text_int64_max", R"("9223372036854775807")", 9223372036854775807},
                    IntCase{"boolean", "true", 443},
                    IntCase{"null", "null", 443},
                    IntCase{"list", "[8443]", 443},
                    // Out of range or unsigned beyond 64 signed bits: converting would be
                    // undefined, so the fallback stands.
                    IntCase{"float_too_large", "1e300", 443},
                    IntCase{"float_too_small", "-1e19", 443},
                    IntCase{"unsigned_too_large", "18446744073709551615", 443}),
    [](const auto& testInfo) { return std::string(testInfo.param.name); });

// The key is absent here, not null, so this checks a different path from the null case in the
// table.
TEST(NodeInt, AbsentKeyGivesTheFallback) {
  EXPECT_EQ(nodeInt(json::object(), "port", 443), 443);
}

// The string "true", the number 1, a list holding true, null and a missing key all read as false.
TEST(NodeBool, OnlyJsonTrueIsTrue) {
  const nodeConfig node = json::parse(
      R"({"t": true, "f": false, "text": "true", "one": 1, "list": [true], "null": null})");
  EXPECT_TRUE(nodeBool(node, "t"));
  for (const char* key : {"f", "text", "one", "list", "null", "absent"}) {
    EXPECT_FALSE(nodeBool(node, key)) << key;
  }
}

// "steam.exe " keeps its trailing blank: blank-only entries are dropped, but the kept ones are not
// trimmed. The result is always an array, even when nothing is left or nothing was given, so it
// still writes out as [].
TEST(ToAnySlice, DropsBlankEntriesAndKeepsTheRestUntrimmed) {
  EXPECT_EQ(toAnySlice({"chrome.exe", "   ", "steam.exe "}),
            Json::array({"chrome.exe", "steam.exe "}));
  const Json none = toAnySlice({"", " \t"});
  EXPECT_TRUE(none.is_array());
  EXPECT_TRUE(none.empty());
  EXPECT_TRUE(toAnySlice({}).is_array());
}

}  // namespace
}  // namespace kv::coreconfig
