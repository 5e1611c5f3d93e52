/*
 * Tests the small HTTP/1.1 layer. parseRequest classifies a byte buffer as Incomplete, Complete,
 * Invalid or TooLarge and fills an HttpRequest. queryValue picks one parameter from a query
 * string, sameSecret compares two tokens, and formatResponse writes a complete response that
 * closes the connection. A parameterised table drives parseRequest with one buffer for each way a
 * request can end.
 */
#include "http_message.h"

#include <gtest/gtest.h>

#include <ostream>
#include <string>

namespace kv::uihost {
namespace {

// One table row: name becomes the test-name suffix and the PrintTo label, bytes is the raw input,
// and expected is the status parseRequest must return for it.
struct ParseCase {
  const char* name;
  std::string bytes;
  ParseStatus expected;
};

// Keeps test names readable instead of a byte dump of the case.
void PrintTo(const ParseCase& testCase, std::ostream* out) { *out << testCase.name; }

class ParseRequestTest : public ::testing::TestWithParam<ParseCase> {};

TEST_P(ParseRequestTest, Status) {
  HttpRequest request;
  EXPECT_EQ(parseRequest(GetParam().bytes, request), GetParam().expected);
}

// Incomplete means more bytes could still finish the request: there is no blank line yet, or only
// 5 of the 10 declared body bytes have arrived. Invalid means no further bytes can help, including
// an absolute URL as target and a Content-Length with a sign or trailing letters. A declared
// length of 1048577, one byte past 2^20, is TooLarge before any body arrives. kMaxHeaderBytes of
// header with no end is TooLarge rather than waiting forever.
INSTANTIATE_TEST_SUITE_P(
    Cases, ParseRequestTest,
    ::testing::Values(
        ParseCase{"HeaderNotEnded", "GET / HTTP/1.1\r\nHost: x\r\n", ParseStatus::Incomplete},
        ParseCase{"BodyShort", "POST /call HTTP/1.1\r\nContent-Length: 10\r\n\r\n{\"a\":", ParseStatus::Incomplete},
        ParseCase{"NoBody", "GET / HTTP/1.1\r\nHost: x\r\n\r\n", ParseStatus::Complete},
        ParseCase{"NotHttp", "GET / SPDY/3\r\n\r\n", ParseStatus::Invalid},
        ParseCase{"TargetNotAPath", "GET http://evil/ HTTP/1.1\r\n\r\n", ParseStatus::Invalid},
        ParseCase{"HeaderWithoutColon", "GET / HTTP/1.1\r\nbroken\r\n\r\n", ParseStatus::Invalid},
        ParseCase{"LengthNotANumber", "POST / HTTP/1.1\r\nContent-Length: 5x\r\n\r\n12345", ParseStatus::Invalid},
        ParseCase{"LengthNegative", "POST / HTTP/1.1\r\nContent-Length: -1\r\n\r\n", ParseStatus::Invalid},
        // Chunked bodies are not read, so they must not be mistaken for an empty body.
        ParseCase{"Chunked", "POST / HTTP/1.1\r\nTransfer-Encoding: chunked\r\n\r\n0\r\n\r\n", ParseStatus::Invalid},
        ParseCase{"BodyTooLarge", "POST / HTTP/1.1\r\nContent-Length: 1048577\r\n\r\n", ParseStatus::TooLarge},
        ParseCase{"EndlessHeader", "GET / HTTP/1.1\r\nX: " + std::string(kMaxHeaderBytes, 'a'), ParseStatus::TooLarge}),
    [](const auto& testCase) { return std::string(testCase.param.name); });

TEST(ParseRequest, SplitsTargetAndKeepsExactlyTheDeclaredBody) {
  HttpRequest request;
  std::string bytes =
      "POST /call?token=abc&x=1 HTTP/1.1\r\nX-Uihost-Token:  t0k \r\nContent-Length: 4\r\n\r\nbodyEXTRA";
  // Content-Length is 4 but nine bytes follow the blank line, so only "body" is kept and "EXTRA"
  // is left out of the request.
  ASSERT_EQ(parseRequest(bytes, request), ParseStatus::Complete);
  EXPECT_EQ(request.method, "POST");
  EXPECT_EQ(request.path, "/call");
  EXPECT_EQ(request.query, "token=abc&x=1");
  // The header is found under a lowercase name and its value loses the blanks around it: "  t0k "
  // becomes "t0k".
  EXPECT_EQ(request.header("x-uihost-token"), "t0k");
  EXPECT_EQ(request.body, "body");
  // An absent header reads as an empty string rather than failing.
  EXPECT_EQ(request.header("missing"), "");
}

// A name matches only as a whole parameter followed by '='. "xtoken" does not match "token", a
// bare "token" with no '=' gives nothing, and an empty query gives an empty result.
TEST(QueryValue, FindsOnlyTheWholeName) {
  EXPECT_EQ(queryValue("token=abc", "token"), "abc");
  EXPECT_EQ(queryValue("a=1&token=abc&b=2", "token"), "abc");
  EXPECT_EQ(queryValue("xtoken=abc", "token"), "");
  EXPECT_EQ(queryValue("token", "token"), "");
  EXPECT_EQ(queryValue("", "token"), "");
}

// Equal length and every byte equal are both required. A one-byte difference, a shorter string and
// an empty string all compare false.
TEST(SameSecret, NeedsEveryByte) {
  EXPECT_TRUE(sameSecret("abcd", "abcd"));
  EXPECT_FALSE(sameSecret("abcd", "abce"));
  EXPECT_FALSE(sameSecret("abcd", "abc"));
  EXPECT_FALSE(sameSecret("", "abc"));
}

TEST(FormatResponse, DeclaresLengthAndCloses) {
  std::string text = formatResponse({403, "text/plain; charset=utf-8", "forbidden"});
  EXPECT_EQ(text.rfind("HTTP/1.1 403 Forbidden\r\n", 0), 0U);
  // "forbidden" is 9 bytes, hence Content-Length: 9.
  EXPECT_NE(text.find("Content-Length: 9\r\n"), std::string::npos);
  EXPECT_NE(text.find("Connection: close\r\n"), std::string::npos);
  // The last 13 characters are the 4-byte "\r\n\r\n" plus the 9-byte body, so the body follows the
  // header block directly with nothing after it.
  EXPECT_EQ(text.substr(text.size() - 13), "\r\n\r\nforbidden");
}

}  // namespace
}  // namespace kv::uihost
