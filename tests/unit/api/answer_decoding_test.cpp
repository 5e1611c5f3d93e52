// How answers of the service become records, errors and page objects.
#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include "api/accounts.h"
#include "api/api_error.h"
#include "api/records.h"
#include "platform/device_info.h"

namespace kv::api {
namespace {

using nlohmann::json;
using ::testing::StartsWith;

constexpr const char* kBadAnswer = "服务端返回格式异常";

TEST(AnswerDecoding, EmptyAndNullBodiesGiveTheZeroRecord) {
  for (const char* body : {"", "   ", "null", " \n null \t", "\r\nnull\r\n"}) {
    SCOPED_TRACE(json(body).dump());
    auto me = decodeAnswer<MeResult>(body);
    ASSERT_TRUE(me.ok());
    EXPECT_EQ(me.value().Username, "");
    EXPECT_FALSE(me.value().Email.has_value());
    auto version = decodeAnswer<std::optional<VersionInfo>>(body);
    ASSERT_TRUE(version.ok());
    EXPECT_FALSE(version.value().has_value());
    auto free = decodeAnswer<FreeForm>(body);
    ASSERT_TRUE(free.ok());
    EXPECT_TRUE(free.value().is_null());
  }
}

TEST(AnswerDecoding, BodiesThatDoNotFitFail) {
  const std::vector<std::pair<const char*, const char*>> cases = {
      {"not JSON", "OK"},
      {"cut off", R"({"username":"a")"},
      {"a list", R"([{"username":"a"}])"},
      {"a string", R"("hello")"},
      {"null spelled otherwise", "NULL"},
      {"text for an integer", R"({"warning_count":"3"})"},
      {"fraction for an integer", R"({"warning_count":1.5})"},
      {"exponent for an integer", R"({"warning_count":1e2})"},
      {"number for a text", R"({"username":42})"},
      {"text for a flag", R"({"expired":"true"})"},
      {"number for a flag", R"({"expired":1})"},
      {"list for a free-form object", R"({"traffic":[1,2]})"},
      {"text for a nested record", R"({"node_group":"vip"})"},
      {"wrong type inside a nested record", R"({"node_group":{"id":"1"}})"},
  };
  for (const auto& [name, body] : cases) {
    SCOPED_TRACE(name);
    auto me = decodeAnswer<MeResult>(body);
    ASSERT_FALSE(me.ok());
    EXPECT_EQ(me.error().message, kBadAnswer);
  }
}

TEST(AnswerDecoding, ListsAndTheirItemsAreChecked) {
  const std::vector<std::pair<const char*, bool>> cases = {
      {R"({"nodes":{"id":1}})", false},
      {R"({"nodes":[{"id":1},"x"]})", false},
      {R"({"nodes":[{"id":9223372036854775807}]})", true},
      {R"({"nodes":[{"id":9223372036854775808}]})", false},
      {R"({"groups":[{"max_online":"5"}]})", false},
      {R"({"nodes":[null,{"id":2}]})", true},
  };
  for (const auto& [body, ok] : cases) {
    SCOPED_TRACE(body);
    EXPECT_EQ(decodeAnswer<NodeListResult>(body).ok(), ok);
  }
}

TEST(AnswerDecoding, UnknownMembersAreIgnoredAndAbsentOrNullOnesKeepZeroValues) {
  auto login = decodeAnswer<LoginResult>(
      R"({"access_token":"t","user":{"username":"alice","extra":[1]},"expires_at":null,"more":{"x":1}})");
  ASSERT_TRUE(login.ok());
  EXPECT_EQ(login.value().AccessToken, "t");
  EXPECT_EQ(login.value().ExpiresAt, "");
  EXPECT_EQ(login.value().User.Username, "alice");
  EXPECT_FALSE(login.value().User.MustChangePassword);
  EXPECT_FALSE(login.value().KickedPrevious);
}

TEST(AnswerDecoding, EveryRecordReadsItsMembers) {
  auto version = decodeAnswer<std::optional<VersionInfo>>(
      R"({"version_name":"2.1.8","version_code":63,"download_url":"https://x/y","file_size":1048576,)"
      R"("sha256":"ab","release_notes":"n","mandatory":true,"minimum_version_code":60})");
  ASSERT_TRUE(version.ok() && version.value().has_value());
  EXPECT_EQ(version.value()->VersionCode, 63);
  EXPECT_EQ(version.value()->FileSize, 1048576);
  EXPECT_TRUE(version.value()->Mandatory);
  EXPECT_EQ(version.value()->MinimumVersionCode, 60);

  auto connect = decodeAnswer<ConnectResult>(
      R"({"session_id":12,"session_token":"s","node_name":"香港 01","payload":{"mode":"plain","config":{}}})");
  ASSERT_TRUE(connect.ok());
  EXPECT_EQ(connect.value().SessionID, 12);
  EXPECT_EQ(connect.value().NodeName, "香港 01");
  EXPECT_EQ(connect.value().Payload["mode"], "plain");
  EXPECT_FALSE(decodeAnswer<ConnectResult>(R"({"payload":"sealed"})").ok());

  auto boot = decodeAnswer<BootstrapResult>(
      R"({"server_time":"t","maintenance":{"enabled":true,"title":"维护"},)"
      R"("announcements":[{"id":3,"title":"a","force_display":true}],"contact":"c","promo":{"k":1}})");
  ASSERT_TRUE(boot.ok());
  EXPECT_TRUE(boot.value().Maint.Enabled);
  EXPECT_EQ(boot.value().Maint.Title, "维护");
  ASSERT_TRUE(boot.value().Announcements.has_value());
  EXPECT_EQ(boot.value().Announcements->at(0).ID, 3);
  EXPECT_TRUE(boot.value().Announcements->at(0).ForceDisplay);
}

TEST(PageForm, MeHasExactlyItsMembersWithNullsForTheAbsentOnes) {
  auto me = decodeAnswer<MeResult>(R"({"username":"alice","unknown":1})");
  ASSERT_TRUE(me.ok());
  EXPECT_EQ(toPageJson(me.value()), json::parse(R"({"username":"alice","status":"","expire_at":"",
      "warning_count":0,"node_group":null,"traffic":null,"session":null,"promo":null,"tier":"",
      "expired":false,"email":null})"));

  auto full = decodeAnswer<MeResult>(R"({"node_group":{"id":2,"name":"高级","x":1},"email":"a@b","traffic":{}})");
  ASSERT_TRUE(full.ok());
  json page = toPageJson(full.value());
  EXPECT_EQ(page["node_group"], json::parse(R"({"id":2,"name":"高级"})"));
  EXPECT_EQ(page["email"], "a@b");
  EXPECT_EQ(page["traffic"], json::object()) << "an empty object stays an object";
}

TEST(PageForm, NeverFilledListsAreNullAndEmptyListsStayLists) {
  auto none = decodeAnswer<NodeListResult>("{}");
  ASSERT_TRUE(none.ok());
  EXPECT_EQ(toPageJson(none.value()),
            json::parse(R"({"group":null,"tier":null,"online":0,"nodes":null,"groups":null})"));

  auto empty = decodeAnswer<NodeListResult>(R"({"nodes":[],"groups":[{"id":1,"max_online":5,"node_count":2}]})");
  ASSERT_TRUE(empty.ok());
  json page = toPageJson(empty.value());
  EXPECT_EQ(page["nodes"], json::array());
  EXPECT_EQ(page["groups"], json::parse(R"([{"id":1,"name":"","tier":"","locked":false,"online":0,
      "max_online":5,"node_count":2}])"));

  auto boot = decodeAnswer<BootstrapResult>("{}");
  ASSERT_TRUE(boot.ok());
  EXPECT_EQ(toPageJson(boot.value()), json::parse(R"({"server_time":"","maintenance":{"enabled":false,"mode":"",
      "title":"","content":"","until":""},"announcements":null,"contact":"","promo":null})"));
}

TEST(ApiErrors, FromStatusAndBody) {
  struct Case {
    int status;
    const char* body;
    const char* code;
    const char* message;
  };
  const std::vector<Case> cases = {
      {429, R"({"message":"x"})", "HTTP_429", "操作太频繁，请稍后再试"},
      {429, R"({"error":"RATE","message":"x"})", "RATE", "操作太频繁，请稍后再试"},
      {500, R"({"error":"E","message":""})", "E", "请求失败（500）"},
      {503, "<html><body><h1>503 Service Temporarily Unavailable</h1></body></html>", "HTTP_503", "请求失败（503）"},
      {401, R"({"error":"TOKEN_KICKED","message":"已在其它设备登录"})", "TOKEN_KICKED", "已在其它设备登录"},
      {400, R"({"error":42,"message":["x"]})", "HTTP_400", "请求失败（400）"},
      {404, R"(["not","an","object"])", "HTTP_404", "请求失败（404）"},
      {502, "", "HTTP_502", "请求失败（502）"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.body);
    ApiError error = apiErrorFromAnswer(c.status, c.body);
    EXPECT_EQ(error.Code, c.code);
    EXPECT_EQ(error.Message, c.message);
    EXPECT_EQ(error.HTTPCode, c.status);
    EXPECT_EQ(error.Error(), c.message);
  }
  EXPECT_EQ((ApiError{.Code = "X", .Message = "", .HTTPCode = 418}).Error(), "请求失败（418）");
}

TEST(ApiErrors, ServerMessageShowsTheServicesTextOrTheLocalOne) {
  ApiFailure service(ApiError{.Code = "C", .Message = "密码错误", .HTTPCode = 401});
  EXPECT_EQ(serverMessage(service), "密码错误");
  EXPECT_EQ(service.httpCode(), 401);
  ApiFailure local(makeError("网络连接失败：timeout"));
  EXPECT_EQ(serverMessage(local), "网络连接失败：timeout");
  EXPECT_EQ(local.httpCode(), 0);
}

TEST(LoginText, IsTheNameAsGivenTheDeviceKeyAndWholeSeconds) {
  const std::string key = "0123456789abcdef0123456789abcdef";
  EXPECT_EQ(loginSignedText("alice", key, 1765843200), "login|alice|0123456789abcdef0123456789abcdef|1765843200");
  EXPECT_EQ(loginSignedText(" alice ", key, 1), "login| alice |0123456789abcdef0123456789abcdef|1");
}

TEST(DeviceDescription, HoldsEightTextsNamingThisSystem) {
  json device = devicePayload("k", "", "kx");
  EXPECT_EQ(device.size(), 8u);
  for (const auto& [key, value] : device.items()) {
    ASSERT_TRUE(value.is_string()) << key;
    if (key != "signing_public_key") {
      EXPECT_FALSE(value.get<std::string>().empty()) << key;
    }
  }
  EXPECT_EQ(device["device_key"], "k");
  EXPECT_EQ(device["signing_public_key"], "");
  EXPECT_EQ(device["kx_public_key"], "kx");
  EXPECT_EQ(device["app_version"], "2.1.7");
  EXPECT_EQ(device["platform"], "linux");
  EXPECT_THAT(device["device_identifier"].get<std::string>(), StartsWith("Linux/"));
  EXPECT_THAT(device["device_model"].get<std::string>(), StartsWith("Linux "));
}

}  // namespace
}  // namespace kv::api
