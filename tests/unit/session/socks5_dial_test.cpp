// The SOCKS5 dialer against a scripted proxy: the exact bytes it sends, the
// replies it accepts or refuses, and how a stalled proxy is cut short.
#include "session/socks5_dial.h"

#include <gtest/gtest.h>
#include <sys/socket.h>

#include <future>
#include <ostream>
#include <string>
#include <thread>

#include "scripted_proxy.h"
#include "support/case_names.h"
#include "support/fake_clocks.h"

namespace kv::session {
namespace {

using test::bytes;
using test::ScriptedProxy;

using test::ByLabel;
using test::PrintTo;

const std::string kGreeting = bytes({0x05, 0x01, 0x00});
const std::string kStream = "hello";

std::string readAll(const Socket& socket) {
  std::string text;
  char buffer[64];
  for (;;) {
    ssize_t got = ::recv(socket.native(), buffer, sizeof buffer, 0);
    if (got <= 0) return text;
    text.append(buffer, static_cast<std::size_t>(got));
  }
}

struct RequestCase {
  const char* label;
  std::string target;
  std::string request;  // everything after the greeting
};

class RequestBytes : public ::testing::TestWithParam<RequestCase> {};

TEST_P(RequestBytes, GoOutExactly) {
  const auto& c = GetParam();
  ScriptedProxy proxy({});
  auto dialed = socks5Dial({}, proxy.address(), c.target);
  ASSERT_TRUE(dialed) << dialed.error().message;
  dialed = Socket();
  EXPECT_EQ(proxy.received(), kGreeting + c.request);
}

const std::string kLongestName(255, 'n');

INSTANTIATE_TEST_SUITE_P(
    Targets, RequestBytes,
    ::testing::Values(
        RequestCase{"Name", "example.com:443",
                    bytes({0x05, 0x01, 0x00, 0x03, 11}) + "example.com" + bytes({0x01, 0xBB})},
        RequestCase{"NameOf255Bytes", kLongestName + ":80",
                    bytes({0x05, 0x01, 0x00, 0x03, 0xFF}) + kLongestName + bytes({0x00, 0x50})},
        RequestCase{"IPv4", "192.0.2.7:8080", bytes({0x05, 0x01, 0x00, 0x01, 192, 0, 2, 7, 0x1F, 0x90})},
        RequestCase{"IPv6", "[2001:db8::1]:443",
                    bytes({0x05, 0x01, 0x00, 0x04, 0x20, 0x01, 0x0D, 0xB8, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 1, 0x01,
                           0xBB})},
        RequestCase{"IPv4InIPv6", "[::ffff:192.0.2.7]:80", bytes({0x05, 0x01, 0x00, 0x01, 192, 0, 2, 7, 0x00, 0x50})},
        RequestCase{"HighestPort", "example.com:65535",
                    bytes({0x05, 0x01, 0x00, 0x03, 11}) + "example.com" + bytes({0xFF, 0xFF})}),
    ByLabel());

struct ReplyCase {
  const char* label;
  std::string reply;  // the proxy's answer to the request, stream bytes follow it
};

class AcceptedReply : public ::testing::TestWithParam<ReplyCase> {};

// The bound address is read to its end and no further: what follows belongs to the target.
TEST_P(AcceptedReply, LeavesTheTargetsStreamIntact) {
  ScriptedProxy proxy({.reply = GetParam().reply + kStream});
  auto dialed = socks5Dial({}, proxy.address(), "example.com:443");
  ASSERT_TRUE(dialed) << dialed.error().message;
  ::shutdown(dialed.value().native(), SHUT_WR);
  EXPECT_EQ(readAll(dialed.value()), kStream);
}

INSTANTIATE_TEST_SUITE_P(
    BoundAddresses, AcceptedReply,
    ::testing::Values(
        ReplyCase{"IPv4", bytes({0x05, 0x00, 0x00, 0x01, 10, 0, 0, 1, 0x04, 0x38})},
        ReplyCase{"IPv6", bytes({0x05, 0x00, 0x00, 0x04, 0xFE, 0x80, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 9, 0x04,
                                 0x38})},
        ReplyCase{"Name", bytes({0x05, 0x00, 0x00, 0x03, 10}) + "core.local" + bytes({0x04, 0x38})},
        ReplyCase{"EmptyName", bytes({0x05, 0x00, 0x00, 0x03, 0x00, 0x04, 0x38})},
        ReplyCase{"OtherVersionByte", bytes({0x04, 0x00, 0x00, 0x01, 10, 0, 0, 1, 0x04, 0x38})}),
    ByLabel());

struct RefusalCase {
  const char* label;
  ScriptedProxy::Script script;
  std::string message;  // empty: any error
};

class RefusedHandshake : public ::testing::TestWithParam<RefusalCase> {};

TEST_P(RefusedHandshake, FailsAndClosesTheConnection) {
  const auto& c = GetParam();
  ScriptedProxy proxy(c.script);
  auto dialed = socks5Dial({}, proxy.address(), "example.com:443");
  ASSERT_FALSE(dialed);
  if (!c.message.empty()) {
    EXPECT_EQ(dialed.error().message, c.message);
  }
  EXPECT_FALSE(dialed.error().message.empty());
  // Returns only once the dialer closed its end.
  EXPECT_FALSE(proxy.received().empty());
}

INSTANTIATE_TEST_SUITE_P(
    Replies, RefusedHandshake,
    ::testing::Values(
        RefusalCase{"NoAcceptableMethod", {.greetingAnswer = bytes({0x05, 0xFF})}, "socks 鉴权失败"},
        RefusalCase{"PasswordMethod", {.greetingAnswer = bytes({0x05, 0x02})}, "socks 鉴权失败"},
        RefusalCase{"OtherVersion", {.greetingAnswer = bytes({0x04, 0x00})}, "socks 鉴权失败"},
        RefusalCase{"ConnectionRefused",
                    {.reply = bytes({0x05, 0x05, 0x00, 0x01, 0, 0, 0, 0, 0, 0})},
                    "socks 连接被拒绝（5）"},
        RefusalCase{"GeneralFailure",
                    {.reply = bytes({0x05, 0x01, 0x00, 0x01, 0, 0, 0, 0, 0, 0})},
                    "socks 连接被拒绝（1）"},
        RefusalCase{"UnknownAddressType", {.reply = bytes({0x05, 0x00, 0x00, 0x02, 0, 0, 0, 0, 0, 0})}, "socks 响应异常"},
        RefusalCase{"ReplyCutShort", {.reply = bytes({0x05, 0x00, 0x00}), .closeAfterReply = true}, ""},
        RefusalCase{"BoundAddressCutShort", {.reply = bytes({0x05, 0x00, 0x00, 0x01, 10, 0}), .closeAfterReply = true},
                    ""},
        RefusalCase{"GreetingCutShort", {.greetingAnswer = bytes({0x05}), .closeAfterReply = true}, ""}),
    ByLabel());

struct BadTargetCase {
  const char* label;
  std::string target;
};

class BadTarget : public ::testing::TestWithParam<BadTargetCase> {};

TEST_P(BadTarget, IsRefusedBeforeTheProxyHearsOfIt) {
  ScriptedProxy proxy({});
  auto dialed = socks5Dial({}, proxy.address(), GetParam().target);
  ASSERT_FALSE(dialed);
  EXPECT_FALSE(dialed.error().message.empty());
  EXPECT_FALSE(proxy.accepted());
}

INSTANTIATE_TEST_SUITE_P(Targets, BadTarget,
                         ::testing::Values(BadTargetCase{"NoPort", "example.com"},
                                           BadTargetCase{"EmptyPort", "example.com:"},
                                           BadTargetCase{"NamedPort", "example.com:https"},
                                           BadTargetCase{"NegativePort", "example.com:-1"},
                                           BadTargetCase{"PortBeyond16Bits", "example.com:65536"},
                                           BadTargetCase{"PortWithSpace", "example.com: 80"},
                                           BadTargetCase{"BareIPv6", "2001:db8::1:443"},
                                           BadTargetCase{"UnclosedBracket", "[2001:db8::1:443"}),
                         ByLabel());

TEST(Socks5Dial, NameOf256BytesIsRefusedBeforeAnythingIsSent) {
  ScriptedProxy proxy({});
  auto dialed = socks5Dial({}, proxy.address(), std::string(256, 'n') + ":80");
  ASSERT_FALSE(dialed);
  EXPECT_EQ(dialed.error().message, "域名过长");
  EXPECT_FALSE(proxy.accepted());
}

TEST(Socks5Dial, ProxyThatIsNotListeningIsAnError) {
  int port = 0;
  {
    ScriptedProxy closed({});
    port = closed.port();
  }
  auto dialed = socks5Dial({}, "127.0.0.1:" + std::to_string(port), "example.com:443");
  ASSERT_FALSE(dialed);
  EXPECT_FALSE(dialed.error().message.empty());
}

TEST(Socks5Dial, CancellationEndsAStalledHandshake) {
  ScriptedProxy proxy({.stall = true});
  test::FrozenClock clock;
  CancelScope scope;
  auto dialing = std::async(std::launch::async, [&] {
    return socks5Dial({.clock = &clock, .cancel = &scope}, proxy.address(), "example.com:443");
  });
  // Cancels once the greeting is in, while the dialer waits for its answer.
  for (int i = 0; i < 4000 && !proxy.gotAtLeast(kGreeting.size()); ++i) {
    std::this_thread::sleep_for(std::chrono::milliseconds(5));
  }
  scope.cancel();
  if (dialing.wait_for(std::chrono::seconds(20)) != std::future_status::ready) {  // only catches a hang
    ADD_FAILURE() << "cancellation did not end the dial";
    proxy.hangUp();
  }
  auto dialed = dialing.get();
  ASSERT_FALSE(dialed);
  EXPECT_EQ(proxy.received(), kGreeting);
}

TEST(Socks5Dial, HandshakeHasItsOwnDeadline) {
  ScriptedProxy proxy({.stall = true});
  test::FastClock clock(1000);  // the 10 s deadline passes in about 10 ms
  auto dialed = socks5Dial({.clock = &clock}, proxy.address(), "example.com:443");
  ASSERT_FALSE(dialed);
  EXPECT_EQ(proxy.received(), kGreeting);
}

TEST(Socks5Dial, CallersDeadlineBoundsTheHandshake) {
  ScriptedProxy proxy({.stall = true});
  auto dialed = socks5Dial({.deadline = realClock().now() + std::chrono::milliseconds(100)}, proxy.address(),
                           "example.com:443");
  ASSERT_FALSE(dialed);
  EXPECT_EQ(proxy.received(), kGreeting);
}

}  // namespace
}  // namespace kv::session
