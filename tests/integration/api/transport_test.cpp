// The transport against the reference panel over real HTTPS: headers, failed answers, a lost
// login, fail-over and trust.
#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include "api/accounts.h"
#include "api/session_calls.h"
#include "api_fixture.h"

namespace kv::test {
namespace {

using ::testing::HasSubstr;
using ::testing::StartsWith;
using nlohmann::json;

// Transport tests share the fixture and check what the panel recorded for each request.
class Transport : public PanelTest {
 protected:
  // ASSERT_TRUE in a void helper returns only from the helper, so a failed sign-in here does not
  // stop the calling test on its own.
  void signIn(const std::string& user = "demo", const std::string& password = "demo1234") {
    auto login = api::apiLogin(*api, *keys, user, password);
    ASSERT_TRUE(login.ok()) << login.error().message;
  }

  // Unlike Accounts::lastBody, this throws when nothing was recorded, so a missing request fails
  // clearly instead of indexing an empty list.
  json lastRequest(const std::string& path) {
    auto recorded = panel().requests(path);
    if (recorded.empty()) throw std::runtime_error("no request to " + path);
    return recorded.back();
  }
};

// A signed-in GET carries accept, bearer token, device id, version, platform and user headers. It
// has no content type and no body, and the panel records it as HTTP "2.0".
TEST_F(Transport, SignedInGetCarriesTheIdentityHeadersAndNoBody) {
  signIn();
  auto me = api->apiJSON<api::MeResult>("GET", "/me", std::nullopt, true);
  ASSERT_TRUE(me.ok()) << me.error().message;
  EXPECT_EQ(me.value().Username, "demo");

  json request = lastRequest("/me");
  const json& headers = request["headers"];
  EXPECT_EQ(headers["accept"], "application/json");
  EXPECT_EQ(headers["authorization"], "Bearer " + store->read().AccessToken);
  EXPECT_EQ(headers["x-device-id"], store->read().DeviceKey);
  EXPECT_EQ(headers["x-client-version"], "2.1.7");
  EXPECT_EQ(headers["x-client-platform"], "linux");
  EXPECT_EQ(headers["x-client-user"], "demo");
  EXPECT_FALSE(headers.contains("content-type"));
  EXPECT_EQ(request["body_text"], "");
  EXPECT_EQ(request["http_version"], "2.0");
}

// send-code is called without auth. It must carry the JSON content type with a charset and no
// authorization even though a token is stored, yet x-client-user still names the stored user.
TEST_F(Transport, PostWithoutAuthSendsJsonButNoTokenEvenWhenOneIsStored) {
  signIn();
  auto sent = api::apiSendCodePurpose(*api, "demo@kelvora.test", "reset");
  ASSERT_TRUE(sent.ok()) << sent.error().message;

  json request = lastRequest("/auth/send-code");
  EXPECT_EQ(request["headers"]["content-type"], "application/json; charset=utf-8");
  EXPECT_FALSE(request["headers"].contains("authorization"));
  EXPECT_EQ(request["headers"]["x-client-user"], "demo");
  EXPECT_EQ(request["body"], json({{"email", "demo@kelvora.test"}, {"purpose", "reset"}}));
}

// With no token stored, the header is left out entirely. The 401 does not raise the lost-login
// flag, because no login was held.
TEST_F(Transport, WithoutAStoredTokenAnAuthCallGoesOutWithoutAuthorization) {
  auto me = api->apiJSON<api::MeResult>("GET", "/me", std::nullopt, true);
  ASSERT_FALSE(me.ok());
  EXPECT_EQ(me.error().httpCode(), 401);
  EXPECT_FALSE(lastRequest("/me")["headers"].contains("authorization"));
  EXPECT_FALSE(api->authKicked()) << "nothing was lost: no login was held";
}

// Table of failed answers, each served by a rule on /bootstrap. Every one must become an api error
// with the expected code, message and status.
TEST_F(Transport, FailedAnswersBecomeApiErrors) {
  struct Case {
    const char* name;
    json rule;
    std::string code;
    std::string message;
    int status;
  };
  // A 429 keeps the body's code but always gets the fixed client message. An empty message falls
  // back to a fixed text that includes the status, and an HTML 503 page gets the code "HTTP_503".
  const std::vector<Case> cases = {
      {"429 keeps its code but never its message",
       {{"path", "/bootstrap"}, {"status", 429}, {"body", {{"error", "SLOW"}, {"message", "x"}}}},
       "SLOW",
       "操作太频繁，请稍后再试",
       429},
      {"429 preset", {{"path", "/bootstrap"}, {"preset", "rate_limit"}}, "", "操作太频繁，请稍后再试", 429},
      {"empty message falls back",
       {{"path", "/bootstrap"}, {"status", 500}, {"body", {{"error", "E"}, {"message", ""}}}},
       "E",
       "请求失败（500）",
       500},
      {"503 HTML page", {{"path", "/bootstrap"}, {"preset", "html_error"}}, "HTTP_503", "请求失败（503）", 503},
      {"service's own text",
       {{"path", "/bootstrap"}, {"status", 403}, {"body", {{"error", "NO"}, {"message", "不行"}}}},
       "NO",
       "不行",
       403},
  };
  // SCOPED_TRACE names the failing case, and the rules are cleared each time so that an earlier
  // case's rule cannot answer the next one.
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    panel().control("POST", "/rules/clear");
    panel().addRule(c.rule);
    auto result = api->apiJSON<api::BootstrapResult>("GET", "/bootstrap", std::nullopt, false);
    ASSERT_FALSE(result.ok());
    ASSERT_TRUE(result.error().api.has_value());
    const auto& error = *result.error().api;
    // An empty code in the table means that case leaves the code unchecked, as with the preset
    // whose body is not fixed here.
    if (!c.code.empty()) {
      EXPECT_EQ(error.Code, c.code);
    }
    EXPECT_EQ(error.Message, c.message);
    EXPECT_EQ(error.HTTPCode, c.status);
    EXPECT_EQ(api::serverMessage(result.error()), c.message);
  }
}

// Successful answers that fail to decode (a wrongly typed member, cut-off JSON, plain text) give
// the fixed format message and no api part. A JSON null or an empty body decodes to a default
// record whose ServerTime is "".
TEST_F(Transport, SuccessfulAnswersThatDoNotFitTheRecordFail) {
  struct Case {
    const char* name;
    json rule;
    bool ok;
  };
  const std::vector<Case> cases = {
      {"member of the wrong type", {{"path", "/bootstrap"}, {"merge", {{"contact", 42}}}}, false},
      {"cut-off JSON", {{"path", "/bootstrap"}, {"preset", "malformed_json"}}, false},
      {"plain text", {{"path", "/bootstrap"}, {"preset", "not_json"}}, false},
      {"null inside white space", {{"path", "/bootstrap"}, {"preset", "null_body"}}, true},
      {"empty", {{"path", "/bootstrap"}, {"preset", "empty_body"}}, true},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    panel().control("POST", "/rules/clear");
    panel().addRule(c.rule);
    auto result = api->apiJSON<api::BootstrapResult>("GET", "/bootstrap", std::nullopt, false);
    if (c.ok) {
      ASSERT_TRUE(result.ok()) << result.error().message;
      EXPECT_EQ(result.value().ServerTime, "");
    } else {
      ASSERT_FALSE(result.ok());
      EXPECT_EQ(result.error().message, "服务端返回格式异常");
      EXPECT_FALSE(result.error().api.has_value());
    }
  }
}

// A lost login clears the token and the node choice but keeps the user name and the signing key,
// saves the cleared state to disk, raises the flag, and triggers one teardown.
TEST_F(Transport, LostLoginClearsTheStoreAndReactsOncePerLoss) {
  signIn();
  // The node fields are set beforehand so the test can see that the lost login clears them too.
  store->update([](StoreData& d) {
    d.NodeID = 3;
    d.NodeName = "日本 01";
  });
  const std::string token = store->read().AccessToken;
  // With as_kicked set, the panel ends demo's token, so the next authenticated call gets a 401.
  panel().control("POST", "/kick", {{"username", "demo"}, {"as_kicked", true}});
  const int logLinesBefore = occurrences(logText(), api::kAuthLostLogLine);

  auto me = api->apiJSON<api::MeResult>("GET", "/me", std::nullopt, true);
  ASSERT_FALSE(me.ok());
  EXPECT_EQ(me.error().httpCode(), 401);
  StoreData data = store->read();
  EXPECT_EQ(data.AccessToken, "");
  EXPECT_EQ(data.NodeID, 0);
  EXPECT_EQ(data.NodeName, "");
  EXPECT_EQ(data.Username, "demo") << "the user name survives a lost login";
  EXPECT_NE(data.SignKeyPKCS8, "");
  auto saved = decodeStoreFile(readFile(paths.storePath), sealer);
  EXPECT_EQ(saved.AccessToken, "") << "the cleared login is saved";
  EXPECT_TRUE(api->authKicked());
  // The teardown callback runs later and possibly on another thread, so the test waits up to ten
  // seconds for the counter instead of reading it at once.
  EXPECT_TRUE(test::waitFor([&] { return shutdowns.load() == 1; }, std::chrono::seconds(10)));

  // A second 401 before the flag is taken clears the store again and nothing more.
  store->update([&](StoreData& d) { d.AccessToken = token; });
  ASSERT_FALSE(api->apiJSON<api::MeResult>("GET", "/me", std::nullopt, true).ok());
  EXPECT_EQ(store->read().AccessToken, "");
  std::this_thread::sleep_for(api::kAuthLostTeardownDelay * 3);  // room for a wrong second teardown
  EXPECT_EQ(shutdowns.load(), 1);
  EXPECT_EQ(occurrences(logText(), api::kAuthLostLogLine), logLinesBefore + 1);

  // takeAuthKicked returns the flag and clears it, so a second call reads false.
  EXPECT_TRUE(api->takeAuthKicked());
  EXPECT_FALSE(api->takeAuthKicked());
}

// A 401 on the unauthenticated login call is only a failed attempt. It leaves the stored token and
// the flag untouched.
TEST_F(Transport, UnauthorizedWithoutAuthChangesNothing) {
  signIn();
  auto login = api::apiLogin(*api, *keys, "demo", "wrong-password");
  ASSERT_FALSE(login.ok());
  EXPECT_EQ(login.error().httpCode(), 401);
  EXPECT_NE(store->read().AccessToken, "");
  EXPECT_FALSE(api->authKicked());
}

// A successful sign-in after a lost login lowers the flag.
TEST_F(Transport, SuccessfulLoginClearsALostLoginFlag) {
  signIn();
  panel().control("POST", "/kick", {{"username", "demo"}});
  ASSERT_FALSE(api->apiJSON<api::MeResult>("GET", "/me", std::nullopt, true).ok());
  ASSERT_TRUE(api->authKicked());
  signIn();
  EXPECT_FALSE(api->authKicked());
}

// Once the client has fallen over to the fallback, it stays there. After the primary comes back,
// the single recorded request is still on the fallback listener.
TEST_F(Transport, PrimaryDownFallsOverForGood) {
  panel().listener("primary", "down");
  auto first = api->apiJSON<api::BootstrapResult>("GET", "/bootstrap", std::nullopt, false);
  ASSERT_TRUE(first.ok()) << first.error().message;
  EXPECT_EQ(api->apiBaseCurrent(), panel().fallback());

  panel().listener("primary", "up");
  panel().control("POST", "/records/clear");
  ASSERT_TRUE(api->apiJSON<api::BootstrapResult>("GET", "/bootstrap", std::nullopt, false).ok());
  auto recorded = panel().requests("/bootstrap");
  ASSERT_EQ(recorded.size(), 1u);
  EXPECT_EQ(recorded[0]["listener"], "fallback") << "no return to the primary";
}

// The request replayed on the fallback keeps its body, bearer token and content type.
TEST_F(Transport, FailOverCarriesTheSameRequest) {
  signIn();
  panel().listener("primary", "down");
  panel().control("POST", "/records/clear");
  // A new client: a connection kept from the sign-in may outlive the listener.
  api = makeClient(panel().primary(), panel().fallback(), panel().caPem());
  auto connect = api::apiConnect(*api, 1);
  ASSERT_TRUE(connect.ok()) << connect.error().message;
  json request = lastRequest("/session/connect");
  EXPECT_EQ(request["listener"], "fallback");
  EXPECT_EQ(request["body"], json({{"node_id", 1}}));
  EXPECT_EQ(request["headers"]["authorization"], "Bearer " + store->read().AccessToken);
  EXPECT_EQ(request["headers"]["content-type"], "application/json; charset=utf-8");
}

// With both listeners down, the error names the primary attempt's failure, and the current base
// stays the primary.
TEST_F(Transport, BothDownNamesThePrimaryFailureAndKeepsThePrimary) {
  panel().listener("both", "down");
  auto result = api->apiJSON<api::BootstrapResult>("GET", "/bootstrap", std::nullopt, false);
  panel().listener("both", "up");
  ASSERT_FALSE(result.ok());
  EXPECT_THAT(result.error().message, StartsWith("网络连接失败："));
  EXPECT_THAT(result.error().message, HasSubstr("localhost")) << "the primary attempt's error";
  EXPECT_EQ(api->apiBaseCurrent(), panel().primary());
}

// When the fallback is already current and its request is dropped, the client does not try the
// primary, so one request is recorded and the base is unchanged.
TEST_F(Transport, FallbackCurrentAndDownIsTriedOnce) {
  api->apiBaseSwitch(panel().fallback());
  panel().addRule({{"path", "/bootstrap"}, {"drop", true}});
  auto result = api->apiJSON<api::BootstrapResult>("GET", "/bootstrap", std::nullopt, false);
  ASSERT_FALSE(result.ok());
  EXPECT_THAT(result.error().message, StartsWith("网络连接失败："));
  auto recorded = panel().requests("/bootstrap");
  EXPECT_EQ(recorded.size(), 1u);
  EXPECT_EQ(api->apiBaseCurrent(), panel().fallback());
}

// Node 0 sends an empty object, whereas node 1 elsewhere sends {"node_id":1}. The session token
// from connect then goes into the traffic, heartbeat and disconnect bodies.
TEST_F(Transport, SessionCallBodies) {
  signIn();
  auto automatic = api::apiConnect(*api, 0);
  ASSERT_TRUE(automatic.ok()) << automatic.error().message;
  EXPECT_EQ(lastRequest("/session/connect")["body"], json::object());
  EXPECT_FALSE(automatic.value().SessionToken.empty());
  EXPECT_TRUE(automatic.value().Payload.is_object());

  const std::string token = automatic.value().SessionToken;
  ASSERT_TRUE(api::apiSyncTraffic(*api, token, 1, 100, 200).ok());
  EXPECT_EQ(lastRequest("/traffic/sync")["body"],
            json({{"session_token", token}, {"counter", 1}, {"upload_delta", 100}, {"download_delta", 200}}));

  auto beat = api::apiHeartbeat(*api, token);
  ASSERT_TRUE(beat.ok()) << beat.error().message;
  EXPECT_EQ(beat.value()["state"], "ok");

  ASSERT_TRUE(api::apiDisconnect(*api, token).ok());
  EXPECT_EQ(lastRequest("/session/disconnect")["body"], json({{"session_token", token}}));

  panel().control("POST", "/records/clear");
  // An empty token makes apiDisconnect return success without sending anything.
  ASSERT_TRUE(api::apiDisconnect(*api, "").ok());
  EXPECT_TRUE(panel().requests("/session/disconnect").empty()) << "an empty token sends nothing";
}

// The stranger panel's certificate comes from a CA the client does not trust. The call must fail
// with a certificate error and leave the base on the primary.
TEST(TransportTrust, CertificateOfAnotherCaIsRefused) {
  TempDir foreign;
  PanelProcess stranger(makeForeignCerts(foreign));
  TempDir home;
  FakeSealer sealer;
  DataPaths paths = pathsUnder(home.path());
  std::filesystem::create_directories(paths.dataDir);
  auto store = loadStore(paths, sealer);
  api::ApiClient client(*store, api::ApiConfig{.primaryBase = stranger.primary(),
                                               .fallbackBase = stranger.fallback(),
                                               .privateCaPem = readFile(buildCerts().ca)});
  auto result = client.apiJSON<api::BootstrapResult>("GET", "/bootstrap", std::nullopt, false);
  ASSERT_FALSE(result.ok());
  EXPECT_THAT(result.error().message, StartsWith("网络连接失败："));
  EXPECT_THAT(result.error().message, HasSubstr("certificate"));
  EXPECT_EQ(client.apiBaseCurrent(), stranger.primary());

  // The same panel is trusted once its own CA is the built-in one, for both bases.
  api::ApiClient trusting(*store, api::ApiConfig{.primaryBase = stranger.primary(),
                                                 .fallbackBase = stranger.fallback(),
                                                 .privateCaPem = stranger.caPem()});
  EXPECT_TRUE(trusting.apiJSON<api::BootstrapResult>("GET", "/bootstrap", std::nullopt, false).ok());
  stranger.listener("primary", "down");
  // A new client is needed because the trusting client has already connected on the primary. This
  // one must fall over and accept the fallback's address.
  api::ApiClient fallingOver(*store, api::ApiConfig{.primaryBase = stranger.primary(),
                                                    .fallbackBase = stranger.fallback(),
                                                    .privateCaPem = stranger.caPem()});
  auto overFallback = fallingOver.apiJSON<api::BootstrapResult>("GET", "/bootstrap", std::nullopt, false);
  EXPECT_TRUE(overFallback.ok()) << overFallback.error().message;
  EXPECT_EQ(fallingOver.apiBaseCurrent(), stranger.fallback()) << "the fallback's IP literal is accepted";
}

// The proxy variables are set before the panel starts, so the spawned panel inherits them as well.
TEST(TransportProxy, EnvironmentProxyIsIgnored) {
  // A proxy that does not exist: any use of it would fail the call.
  ::setenv("https_proxy", "http://127.0.0.1:9", 1);
  ::setenv("HTTPS_PROXY", "http://127.0.0.1:9", 1);
  ::setenv("ALL_PROXY", "http://127.0.0.1:9", 1);
  PanelProcess panel(buildCerts());
  TempDir home;
  FakeSealer sealer;
  DataPaths paths = pathsUnder(home.path());
  std::filesystem::create_directories(paths.dataDir);
  auto store = loadStore(paths, sealer);
  api::ApiClient client(*store, api::ApiConfig{.primaryBase = panel.primary(),
                                               .fallbackBase = panel.fallback(),
                                               .privateCaPem = panel.caPem()});
  // The call is made while the variables are set; they are removed before the checks.
  auto result = client.apiJSON<api::BootstrapResult>("GET", "/bootstrap", std::nullopt, false);
  ::unsetenv("https_proxy");
  ::unsetenv("HTTPS_PROXY");
  ::unsetenv("ALL_PROXY");
  EXPECT_TRUE(result.ok()) << result.error().message;
  // The request reached the primary listener directly, which shows the proxy was not used.
  EXPECT_EQ(panel.requests("/bootstrap")[0]["listener"], "primary");
}

}  // namespace
}  // namespace kv::test
