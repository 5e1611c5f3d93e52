/*
 * Checks two address helpers against text inputs: isPublicIPv4, which decides whether text names a
 * public IPv4 address, and parseIpAddress, which accepts only well-formed IPv4 or IPv6 text and
 * fills a 16-byte array. Each parameterised case pairs an input with its expected answer, and a
 * PrintTo overload makes gtest name a failing case by its quoted text. One plain test checks where
 * the bytes of a "::" compression land.
 */
#include <gtest/gtest.h>

#include <ostream>
#include <string>

#include "coreconfig/ip_address.h"

namespace kv::coreconfig {
namespace {

// One input text and whether isPublicIPv4 should call it public.
struct PublicCase {
  const char* text;
  bool expected;
};

// gtest picks this overload up by argument-dependent lookup, so failure messages show the quoted
// text instead of raw struct bytes.
void PrintTo(const PublicCase& c, std::ostream* os) { *os << '"' << c.text << '"'; }

class IsPublicIPv4Test : public testing::TestWithParam<PublicCase> {};

// The text is streamed again so that a failing expectation names its input even when printed
// outside the parameter label.
TEST_P(IsPublicIPv4Test, ExcludesExactlyTheListedRanges) {
  EXPECT_EQ(isPublicIPv4(GetParam().text), GetParam().expected) << GetParam().text;
}

INSTANTIATE_TEST_SUITE_P(
    Ranges, IsPublicIPv4Test,
    testing::Values(
        // public, including neighbours of every excluded range
        PublicCase{"8.8.8.8", true}, PublicCase{"1.0.0.0", true},
        PublicCase{"9.255.255.255", true}, PublicCase{"11.0.0.0", true},
        PublicCase{"126.255.255.255", true}, PublicCase{"128.0.0.0", true},
        PublicCase{"223.255.255.255", true}, PublicCase{"172.15.255.255", true},
        PublicCase{"172.32.0.1", true}, PublicCase{"192.167.0.1", true},
        PublicCase{"192.169.0.1", true}, PublicCase{"169.253.1.1", true},
        PublicCase{"169.255.1.1", true}, PublicCase{"100.63.255.255", true},
        PublicCase{"100.128.0.1", true},
        // special-purpose ranges that are deliberately not excluded
        PublicCase{"192.0.2.1", true}, PublicCase{"198.18.0.1", true},
        PublicCase{"203.0.113.7", true},
        // excluded
        PublicCase{"0.1.2.3", false}, PublicCase{"0.0.0.0", false},
        PublicCase{"10.0.0.7", false}, PublicCase{"10.255.255.255", false},
        PublicCase{"127.0.0.1", false}, PublicCase{"224.0.0.1", false},
        PublicCase{"255.255.255.255", false}, PublicCase{"172.16.0.1", false},
        PublicCase{"172.31.255.255", false}, PublicCase{"192.168.1.1", false},
        PublicCase{"169.254.1.1", false}, PublicCase{"100.64.0.1", false},
        PublicCase{"100.127.255.255", false},
        // forms
        PublicCase{" 8.8.8.8\t", true}, PublicCase{"::ffff:8.8.8.8", true},
        PublicCase{"::ffff:808:808", true}, PublicCase{"::ffff:10.0.0.1", false},
        PublicCase{"2001:4860:4860::8888", false}, PublicCase{"::8.8.8.8", false},
        PublicCase{"dns.google", false}, PublicCase{"", false},
        PublicCase{"8.8.8", false}, PublicCase{"8.8.8.8.8", false},
        PublicCase{"8.8.8.256", false}, PublicCase{"08.8.8.8", false},
        PublicCase{"8.8.8.8:53", false}));

struct ParseCase {
  const char* text;
  bool parses;
};

void PrintTo(const ParseCase& c, std::ostream* os) { *os << '"' << c.text << '"'; }

class ParseIpAddressTest : public testing::TestWithParam<ParseCase> {};

// Only success or failure is checked here; the parsed bytes are checked once, further down.
TEST_P(ParseIpAddressTest, AcceptsOnlyWellFormedAddresses) {
  EXPECT_EQ(parseIpAddress(GetParam().text).has_value(), GetParam().parses) << GetParam().text;
}

INSTANTIATE_TEST_SUITE_P(
    Forms, ParseIpAddressTest,
    testing::Values(ParseCase{"1.2.3.4", true}, ParseCase{"0.0.0.0", true},
                    ParseCase{"::", true}, ParseCase{"::1", true}, ParseCase{"1::", true},
                    ParseCase{"2001:db8::1", true}, ParseCase{"2001:DB8:0:0:0:0:0:1", true},
                    ParseCase{"1:2:3:4:5:6:7:8", true}, ParseCase{"::ffff:1.2.3.4", true},
                    ParseCase{"1:2:3:4:5:6:1.2.3.4", true}, ParseCase{"64:ff9b::1.2.3.4", true},
                    ParseCase{"", false}, ParseCase{" 1.2.3.4", false},
                    ParseCase{"1.2.3.", false}, ParseCase{"1..3.4", false},
                    ParseCase{"1.2.3.04", false}, ParseCase{"1.2.3.1000", false},
                    ParseCase{"1:2:3:4:5:6:7:8:9", false}, ParseCase{"1:2:3:4:5:6:7", false},
                    ParseCase{"1::2::3", false}, ParseCase{":1::", false},
                    ParseCase{"1:", false}, ParseCase{"12345::", false},
                    ParseCase{"1:2:3:4:5:6:7::8", false},  // "::" standing for nothing
                    ParseCase{"1:2:3:4:5:1.2.3.4", false},
                    ParseCase{"fe80::1%eth0", false}, ParseCase{"g::1", false},
                    ParseCase{"example.com", false}));

// In "1:2::7:8" two groups come before "::" and two after, so "::" stands for four zero groups.
// That puts 7 and 8 in bytes 12 to 15, and each group is written high byte first.
TEST(ParseIpAddress, PlacesCompressedGroupsCorrectly) {
  const auto address = parseIpAddress("1:2::7:8");
  ASSERT_TRUE(address);
  const std::array<std::uint8_t, 16> expected = {0, 1, 0, 2, 0, 0, 0, 0, 0, 0, 0, 0, 0, 7, 0, 8};
  EXPECT_EQ(address->bytes, expected);
}

}  // namespace
}  // namespace kv::coreconfig
