/*
 * Checks the hex, base64 and SHA-256 helpers: exact encodings, round trips, which malformed inputs
 * decoding refuses and at what position, and that feeding SHA-256 in pieces gives the same digest
 * as hashing the whole input at once.
 */
#include <gtest/gtest.h>

#include <cstdint>
#include <string>
#include <vector>

#include "text/base64.h"
#include "text/hex.h"
#include "text/sha256.h"

namespace kv::text {
namespace {

TEST(Hex, LowercaseBothWays) {
  // The length is given explicitly so the leading zero byte is kept; the bytes cover 0x00, both
  // sides of 0x7F/0x80, and 0xFF.
  const std::string bytes("\x00\x01\x7F\x80\xAB\xFF", 6);
  EXPECT_EQ(hexEncode(bytes), "00017f80abff");
  EXPECT_EQ(hexDecode("00017f80abff"), bytes);
  EXPECT_EQ(hexDecode(""), std::string());
}

TEST(Hex, DecodeRefusesWhatEncodeNeverWrites) {
  // An odd length, uppercase digits, a non-hex letter and surrounding white space are each refused
  // with nullopt.
  for (const char* text : {"0", "abc", "AB", "0g", " 00", "00\n"}) {
    EXPECT_EQ(hexDecode(text), std::nullopt) << text;
  }
}

TEST(Base64, EncodesBinaryWithPadding) {
  // These bytes make the output use '+' and '/', the standard alphabet's last two characters.
  EXPECT_EQ(base64Encode(std::string("\xFB\xFF\x00", 3)), "+/8A");
  EXPECT_EQ(base64Encode(std::string_view("ab")), "YWI=");
  const std::vector<std::uint8_t> bytes = {0xFB, 0xFF};
  EXPECT_EQ(base64Encode(bytes), "+/8=");
}

TEST(Base64, DecodeNamesTheFaultAndItsPlace) {
  using Kind = Base64Fault::Kind;
  struct Case {
    std::string_view text;
    Kind kind;
    std::size_t at;
  };
  // at is the character index of the fault: a length that is not a multiple of four is reported at
  // 0, and a stray '=', a URL-safe character or white space at its own position.
  const Case cases[] = {
      {"YWI", Kind::Length, 0},      {"YWI\n", Kind::Character, 3},   {"YW I", Kind::Character, 2},
      {"YW-_", Kind::Character, 2},  {"Y===", Kind::Character, 1}, {"YQ==YQ==", Kind::Character, 2},
      {"YW=I", Kind::Character, 2},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.text);
    const auto decoded = base64Decode(c.text);
    ASSERT_FALSE(decoded);
    EXPECT_EQ(decoded.fault->kind, c.kind);
    EXPECT_EQ(decoded.fault->at, c.at);
  }
}

TEST(Base64, DecodeDropsThePadding) {
  EXPECT_EQ(base64Decode("+/8A").bytes, std::string("\xFB\xFF\x00", 3));
  EXPECT_EQ(base64Decode("YWI=").bytes, "ab");
  EXPECT_EQ(base64Decode("YQ==").bytes, "a");
  // Empty input decodes successfully and converts to true.
  EXPECT_TRUE(base64Decode(""));
}

TEST(Sha256, PublishedDigestsWholeAndInPieces) {
  EXPECT_EQ(sha256Hex("abc"), "ba7816bf8f01cfea414140de5dae2223b00361a396177a9cb410ff61f20015ad");
  EXPECT_EQ(sha256Hex(""), "e3b0c44298fc1c149afbf4c8996fb92427ae41e4649b934ca495991b7852b855");
  Sha256 pieces;
  pieces.add("a");
  // An empty piece between the two parts must leave the digest unchanged.
  pieces.add("");
  pieces.add("bc");
  EXPECT_EQ(pieces.hex(), sha256Hex("abc"));
}

}  // namespace
}  // namespace kv::text
