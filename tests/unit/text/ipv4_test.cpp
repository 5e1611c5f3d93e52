/*
 * Runs each address text through parseIPv4 under four policies (canonical, leading zeros only,
 * signs only, and lenient), checks which policies accept it, and checks the octets returned.
 */
#include <gtest/gtest.h>

#include <array>
#include <cstdint>
#include <string_view>

#include "text/ipv4.h"

namespace kv::text {
namespace {

// Each text against the four policies. The canonical column is what the core's configuration
// builder accepts; the lenient one what the network code takes as a literal instead of a name.
struct Ipv4Case {
  std::string_view text;
  // Acceptance expected under kCanonicalIPv4; the next two columns each allow one thing, and the
  // last is kLenientIPv4.
  bool canonical;
  bool zerosOnly;
  bool signsOnly;
  bool lenient;
};

// A leading zero counts as a zero, not as octal, so 0000000000255 passes the zeros policy as 255.
// A sign allows '+' or '-', but "-1" is still out of range while "-0" is not, and "+01" needs both
// allowances. Out-of-range values, wrong octet counts, white space, hex prefixes, IPv6 and ports
// fail under every policy.
constexpr Ipv4Case kCases[] = {
    {"1.2.3.4", true, true, true, true},
    {"0.0.0.0", true, true, true, true},
    {"255.255.255.255", true, true, true, true},
    {"01.2.3.4", false, true, false, true},
    {"1.2.3.04", false, true, false, true},
    {"0000000000255.0.0.1", false, true, false, true},
    {"+1.2.3.4", false, false, true, true},
    {"-0.1.2.3", false, false, true, true},
    {"+01.2.3.4", false, false, false, true},
    {"1.2.3.-1", false, false, false, false},
    {"+.1.2.3", false, false, false, false},
    {"++1.2.3.4", false, false, false, false},
    {"1.2.3.256", false, false, false, false},
    {"1.2.3.1000", false, false, false, false},
    {"1.2.3.99999999999999999999", false, false, false, false},
    {"1.2.3", false, false, false, false},
    {"1.2.3.4.5", false, false, false, false},
    {"1.2.3.4.", false, false, false, false},
    {"1..3.4", false, false, false, false},
    {"1.2. 3.4", false, false, false, false},
    {" 1.2.3.4", false, false, false, false},
    {"1.2.3.4 ", false, false, false, false},
    {"", false, false, false, false},
    {"a.b.c.d", false, false, false, false},
    {"0x1.2.3.4", false, false, false, false},
    {"::1", false, false, false, false},
    {"8.8.8.8:53", false, false, false, false},
};

TEST(ParseIPv4, TextsByPolicy) {
  // Designated initializers build the two single-allowance policies that sit beside the two named
  // constants.
  constexpr IPv4Policy kZerosOnly{.leadingZeros = true, .signs = false};
  constexpr IPv4Policy kSignsOnly{.leadingZeros = false, .signs = true};
  for (const auto& c : kCases) {
    SCOPED_TRACE(c.text);
    EXPECT_EQ(parseIPv4(c.text, kCanonicalIPv4).has_value(), c.canonical) << "canonical";
    EXPECT_EQ(parseIPv4(c.text, kZerosOnly).has_value(), c.zerosOnly) << "leading zeros";
    EXPECT_EQ(parseIPv4(c.text, kSignsOnly).has_value(), c.signsOnly) << "signs";
    EXPECT_EQ(parseIPv4(c.text, kLenientIPv4).has_value(), c.lenient) << "lenient";
  }
}

TEST(ParseIPv4, OctetsInOrder) {
  EXPECT_EQ(parseIPv4("192.0.2.255", kCanonicalIPv4), (std::array<std::uint8_t, 4>{192, 0, 2, 255}));
  // Lenient parsing reads "+010" as decimal 10, "-0" as 0 and "002" as 2.
  EXPECT_EQ(parseIPv4("+010.-0.002.1", kLenientIPv4), (std::array<std::uint8_t, 4>{10, 0, 2, 1}));
}

}  // namespace
}  // namespace kv::text
