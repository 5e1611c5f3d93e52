/*
 * Round-trips helper requests and replies through their JSON encoders and parsers. It also lists
 * the malformed requests parseRequest refuses, with the reason each gives. Finally, it feeds
 * length-prefixed frames to FrameReader one byte at a time, and tries a header that is over the
 * limit. The refused cases show the parser allows only version 1, known operations and steps, only
 * the fields each operation uses, bare canonical IPv4 addresses, and bounded frame and config
 * sizes.
 */
#include "tunhelper/protocol.h"

#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include <string>

namespace kv::tunhelper {
namespace {

using ::testing::HasSubstr;

TEST(HelperRequest, EveryWellFormedRequestSurvivesTheWire) {
  // One of each operation and several steps; the StartCore config carries non-ASCII text, an
  // escaped NUL and escaped quotes, all of which must come back unchanged.
  const Request requests[] = {
      {Operation::Hello, {}, {}},
      {Operation::Tun, {TunStep::AddHostRoute, "203.0.113.7", "192.168.1.1"}, {}},
      {Operation::Tun, {TunStep::DeleteHostRoute, "203.0.113.7", ""}, {}},
      {Operation::Tun, {TunStep::AddDefaultRoute, "", ""}, {}},
      {Operation::Tun, {TunStep::ResetDns, "", ""}, {}},
      {Operation::PrepareCore, {}, {}},
      {Operation::StartCore, {}, R"({"log":{"loglevel":"warning"},"note":"节点 \u0000 \"quoted\""})"},
      {Operation::StopCore, {}, {}, 4242},
      {Operation::CoreStatus, {}, {}},
  };
  for (const auto& request : requests) {
    auto parsed = parseRequest(encodeRequest(request));
    ASSERT_TRUE(parsed) << encodeRequest(request) << ": " << parsed.error().message;
    // Compares whole Requests, so every field, including pid, must survive encoding.
    EXPECT_EQ(parsed.value(), request) << encodeRequest(request);
  }
}

// A test name, the request text, and a substring expected in the refusal message.
struct RefusedRequest {
  const char* name;
  std::string text;
  const char* reason;
};

class HelperRequestRefused : public ::testing::TestWithParam<RefusedRequest> {};

TEST_P(HelperRequestRefused, WithItsReason) {
  auto parsed = parseRequest(GetParam().text);
  ASSERT_FALSE(parsed) << GetParam().text;
  EXPECT_THAT(parsed.error().message, HasSubstr(GetParam().reason));
}

// The version must be the number 1, and any member an operation does not use is refused as
// unknown. An address with options or a prefix length, and a gateway with a leading zero, are not
// IPv4 addresses here. pid -1 counts as missing, as does a config that is not a string. Size
// limits are tested one byte past kMaxFrameBytes and kMaxConfigBytes.
INSTANTIATE_TEST_SUITE_P(
    Cases, HelperRequestRefused,
    ::testing::Values(
        RefusedRequest{"NotJson", "{\"v\":1,", "不是 JSON 对象"},
        RefusedRequest{"NotAnObject", "[1]", "不是 JSON 对象"},
        RefusedRequest{"NoVersion", R"({"op":"hello"})", "协议版本不符"},
        RefusedRequest{"OtherVersion", R"({"v":2,"op":"hello"})", "协议版本不符"},
        RefusedRequest{"VersionAsText", R"({"v":"1","op":"hello"})", "协议版本不符"},
        RefusedRequest{"UnknownOperation", R"({"v":1,"op":"runProgram"})", "未知的请求"},
        RefusedRequest{"ExtraMemberOnHello", R"({"v":1,"op":"hello","path":"/tmp/x"})", "未知字段"},
        RefusedRequest{"UnknownStep", R"({"v":1,"op":"tun","step":"flushAll"})", "未知的隧道操作"},
        RefusedRequest{"RouteWithoutGateway", R"({"v":1,"op":"tun","step":"addHostRoute","address":"1.2.3.4"})",
                       "缺少 gateway"},
        RefusedRequest{"AddressWithOptions",
                       R"({"v":1,"op":"tun","step":"deleteHostRoute","address":"1.2.3.4 dev eth0"})",
                       "address 不是 IPv4 地址"},
        RefusedRequest{"AddressWithPrefix", R"({"v":1,"op":"tun","step":"deleteHostRoute","address":"0.0.0.0/0"})",
                       "address 不是 IPv4 地址"},
        RefusedRequest{"GatewayNotCanonical",
                       R"({"v":1,"op":"tun","step":"addHostRoute","address":"1.2.3.4","gateway":"010.0.0.1"})",
                       "gateway 不是 IPv4 地址"},
        RefusedRequest{"AddressOnAStepWithout", R"({"v":1,"op":"tun","step":"setDns","address":"1.2.3.4"})",
                       "不带 address"},
        RefusedRequest{"AdapterNamed", R"({"v":1,"op":"tun","step":"setDns","dev":"eth0"})", "未知字段"},
        RefusedRequest{"Oversized", std::string(kMaxFrameBytes + 1, ' '), "请求过长"},
        RefusedRequest{"CoreWithoutConfig", R"({"v":1,"op":"startCore"})", "缺少 config"},
        RefusedRequest{"CoreConfigNotText", R"({"v":1,"op":"startCore","config":{}})", "缺少 config"},
        RefusedRequest{"CoreProgramNamed", R"({"v":1,"op":"startCore","config":"{}","program":"/bin/sh"})",
                       "未知字段"},
        RefusedRequest{"CoreConfigTooLong",
                       R"({"v":1,"op":"startCore","config":")" + std::string(kMaxConfigBytes + 1, 'x') + R"("})",
                       "内核配置过长"},
        RefusedRequest{"StopWithoutPid", R"({"v":1,"op":"stopCore"})", "缺少 pid"},
        RefusedRequest{"StopEveryProcess", R"({"v":1,"op":"stopCore","pid":-1})", "缺少 pid"},
        RefusedRequest{"StopWithAProgram", R"({"v":1,"op":"stopCore","pid":7,"name":"sshd"})", "未知字段"}),
    [](const auto& testInfo) { return std::string(testInfo.param.name); });

TEST(HelperReply, SuccessAndFailureSurviveTheWireAndForeignTextIsRefused) {
  // A success carries a data object, whose pid is read back here.
  auto ok = parseReply(encodeReply(Reply::success({{"pid", 42}})));
  ASSERT_TRUE(ok);
  EXPECT_TRUE(ok.value().ok);
  EXPECT_EQ(ok.value().data.value("pid", 0), 42);

  auto failed = parseReply(encodeReply(Reply::failure("内核校验失败")));
  ASSERT_TRUE(failed);
  EXPECT_FALSE(failed.value().ok);
  EXPECT_EQ(failed.value().error, "内核校验失败");

  // Refused: empty text, JSON null, a reply with no data, version 9, and an ok that is not a
  // boolean.
  for (const char* foreign : {"", "null", R"({"v":1,"ok":true})", R"({"v":9,"ok":true,"data":{}})",
                              R"({"v":1,"ok":"yes","data":{}})"}) {
    EXPECT_FALSE(parseReply(foreign)) << foreign;
  }
}

TEST(HelperFrames, MessagesComeOutWholeHoweverTheBytesArrive) {
  // Three frames back to back; the one with an empty payload must still come out as one empty
  // message.
  const std::string stream = frame("first") + frame("") + frame(std::string(300, 'x'));
  FrameReader reader;
  std::vector<std::string> messages;
  for (char byte : stream) {  // one byte at a time, the worst split there is
    // After each byte, every message that is now complete is taken, so the byte that completes a
    // frame yields it at once.
    reader.append(std::string_view(&byte, 1));
    while (auto message = reader.next()) messages.push_back(*message);
  }
  EXPECT_THAT(messages, ::testing::ElementsAre("first", "", std::string(300, 'x')));
  EXPECT_FALSE(reader.oversized());
}

TEST(HelperFrames, ALengthBeyondTheLimitPoisonsTheStream) {
  FrameReader reader;
  const auto tooLong = static_cast<std::uint32_t>(kMaxFrameBytes + 1);
  // A four-byte length header written most significant byte first, holding a length one over the
  // limit.
  reader.append(std::string{static_cast<char>(tooLong >> 24U), static_cast<char>((tooLong >> 16U) & 0xFFU),
                            static_cast<char>((tooLong >> 8U) & 0xFFU), static_cast<char>(tooLong & 0xFFU)});
  // The header alone yields no message.
  EXPECT_FALSE(reader.next());
  EXPECT_TRUE(reader.oversized());
  reader.append(frame("hello"));  // nothing after it is believed
  // Once oversized, the reader yields nothing, even for a well-formed frame appended afterwards.
  EXPECT_FALSE(reader.next());
}

}  // namespace
}  // namespace kv::tunhelper
