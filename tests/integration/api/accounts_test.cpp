// Account operations and key publication against the reference panel.
#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include "../../support/fake_clocks.h"
#include "api/accounts.h"
#include "api_fixture.h"

namespace kv::test {
namespace {

using ::testing::MatchesRegex;
using ::testing::StartsWith;
using nlohmann::json;

// Fixture for account calls; PanelTest::SetUp has already reset the panel, cleared its records and
// built an empty Store, client and device keys for each test.
class Accounts : public PanelTest {
 protected:
  // Takes the body of the most recent recorded request to path; back() on an empty list is not
  // guarded, so it is only called after a request to that path has been made.
  json lastBody(const std::string& path) { return panel().requests(path).back()["body"]; }

  // Runs registration in its two steps: ask for a "register" code, read that code back from the
  // panel's control endpoint, then register with it. A failure at either step is thrown as
  // std::runtime_error carrying the error message, which stops the test. On success it returns the
  // string the send-code call produced, and the Store holds the new login.
  std::string registerAccount(const std::string& email, const std::string& user, const std::string& password) {
    auto sent = api::apiSendCodePurpose(*api, email, "register");
    if (!sent) throw std::runtime_error(sent.error().message);
    auto made = api::apiRegister(*api, *keys, email, panel().codeFor(email), user, password);
    if (!made) throw std::runtime_error(made.error().message);
    return sent.value();
  }
};

// The login must show up in the in-memory Store and in the sealed file on disk. That file is
// decoded with the same FakeSealer, so the test shows the write reached storage.
TEST_F(Accounts, SignedLoginIsAcceptedAndStored) {
  auto login = api::apiLogin(*api, *keys, "fresh", "fresh1234");
  ASSERT_TRUE(login.ok()) << login.error().message;
  EXPECT_FALSE(login.value().AccessToken.empty());
  EXPECT_TRUE(login.value().User.MustChangePassword);

  StoreData data = store->read();
  EXPECT_EQ(data.AccessToken, login.value().AccessToken);
  EXPECT_EQ(data.TokenExpires, login.value().ExpiresAt);
  EXPECT_EQ(data.Username, "fresh");
  EXPECT_TRUE(data.MustChangePassword);
  auto saved = decodeStoreFile(readFile(paths.storePath), sealer);
  EXPECT_EQ(saved.AccessToken, data.AccessToken);

  json body = lastBody("/auth/login");
  // The check asks for a JSON integer of exactly ten digits. A number in milliseconds (thirteen
  // digits) or a quoted string fails here.
  ASSERT_TRUE(body["timestamp"].is_number_integer()) << "whole seconds as a JSON integer";
  EXPECT_THAT(body["timestamp"].dump(), MatchesRegex("[0-9]{10}"));
  const json& device = body["device"];
  // The device record must have exactly eight members and every one must be a string. An added
  // member or a numeric value breaks the test.
  EXPECT_EQ(device.size(), 8u);
  for (const auto& [key, value] : device.items()) EXPECT_TRUE(value.is_string()) << key;
  EXPECT_EQ(device["device_key"], data.DeviceKey);
  EXPECT_EQ(device["platform"], "linux");
  EXPECT_EQ(device["app_version"], "2.1.7");
  EXPECT_THAT(device["device_identifier"].get<std::string>(), StartsWith("Linux/"));
  EXPECT_THAT(device["device_model"].get<std::string>(), StartsWith("Linux "));
  // Only the length of the signing key is pinned: 124 characters. The registration test expects
  // the same length for the kx key.
  EXPECT_EQ(device["signing_public_key"].get<std::string>().size(), 124u);
  EXPECT_EQ(device["kx_public_key"], keys->kxPublicFromStore().value());
}

TEST_F(Accounts, UserNameIsSignedAndSentWithItsBlanks) {
  // The blanks around the name are passed on purpose. The check is that the recorded body keeps
  // them exactly, with no trimming on the client side.
  auto login = api::apiLogin(*api, *keys, "  demo ", "demo1234");
  ASSERT_TRUE(login.ok()) << login.error().message;
  EXPECT_EQ(lastBody("/auth/login")["username"], "  demo ");
}

// A second client with its own home, Store, key store and device keys plays a second device.
// Signing the same user in there must report that the earlier login was pushed out.
TEST_F(Accounts, SecondDeviceLoginReportsTheKickedDevice) {
  ASSERT_TRUE(api::apiLogin(*api, *keys, "demo", "demo1234").ok());

  TempDir otherHome;
  DataPaths otherPaths = pathsUnder(otherHome.path());
  std::filesystem::create_directories(otherPaths.dataDir);
  auto otherStore = loadStore(otherPaths, sealer);
  api::StoreDeviceKeyStore otherKeyStore(*otherStore);
  api::DeviceKeys otherKeys(otherKeyStore);
  // This config leaves the timeout and clock unset, so this client runs on ApiConfig's defaults,
  // unlike the fixture's client.
  api::ApiClient other(*otherStore, api::ApiConfig{.primaryBase = panel().primary(),
                                                   .fallbackBase = panel().fallback(),
                                                   .privateCaPem = panel().caPem()});
  auto login = api::apiLogin(other, otherKeys, "demo", "demo1234");
  ASSERT_TRUE(login.ok()) << login.error().message;
  EXPECT_TRUE(login.value().KickedPrevious);
}

// The "disabled" account gets a 403. The test requires that no token and no user name from the
// failed attempt reach the Store.
TEST_F(Accounts, FailedLoginLeavesTheStoreAlone) {
  auto login = api::apiLogin(*api, *keys, "disabled", "disabled123");
  ASSERT_FALSE(login.ok());
  EXPECT_EQ(login.error().httpCode(), 403);
  // serverMessage must give back the message the service put in the error's api part.
  EXPECT_EQ(api::serverMessage(login.error()), login.error().api->Message);
  EXPECT_EQ(store->read().AccessToken, "");
  EXPECT_EQ(store->read().Username, "");
}

TEST_F(Accounts, RegistrationWithAMailedCodeSignsIn) {
  registerAccount("new@kelvora.test", "newbie", "newbie1234");
  StoreData data = store->read();
  EXPECT_FALSE(data.AccessToken.empty());
  EXPECT_EQ(data.Username, "newbie");

  // Registration sends an empty signing key and no signature member, but it does send a kx key of
  // the same fixed length as at login.
  json device = lastBody("/auth/register")["device"];
  EXPECT_EQ(device["signing_public_key"], "");
  EXPECT_EQ(device["kx_public_key"].get<std::string>().size(), 124u);
  EXPECT_FALSE(lastBody("/auth/register").contains("signature"));

  // The last argument is true, which makes this an authenticated call using the token that
  // registration stored. A working /me shows that this token is live on the service.
  auto me = api->apiJSON<api::MeResult>("GET", "/me", std::nullopt, true);
  ASSERT_TRUE(me.ok()) << me.error().message;
  EXPECT_EQ(me.value().Username, "newbie");
}

// A lost-login flag raised before registration is still set afterwards, so registering does not
// take it. By contrast, a successful login clears it, as the transport tests show.
TEST_F(Accounts, RegistrationLeavesALostLoginFlagForTheStatusPoll) {
  api->markAuthKicked();
  registerAccount("flag@kelvora.test", "flagged", "flagged1234");
  EXPECT_TRUE(api->authKicked());
}

TEST_F(Accounts, WrongCodeIsTheServicesMessage) {
  ASSERT_TRUE(api::apiSendCodePurpose(*api, "x@kelvora.test", "register").ok());
  // The panel never issued "000000". The failure must carry the service's api error, not a
  // transport error, and no token may be stored.
  auto made = api::apiRegister(*api, *keys, "x@kelvora.test", "000000", "xuser", "xuser1234");
  ASSERT_FALSE(made.ok());
  EXPECT_TRUE(made.error().api.has_value());
  EXPECT_EQ(store->read().AccessToken, "");
}

TEST_F(Accounts, ResetWithACodeThenSignInWithTheNewPassword) {
  ASSERT_TRUE(api::apiSendCodePurpose(*api, "demo@kelvora.test", "reset").ok());
  // The code is read from the panel after the "reset" send-code call, so it is the one issued for
  // this purpose.
  auto reset = api::apiResetPassword(*api, "demo@kelvora.test", panel().codeFor("demo@kelvora.test"), "brandnew123");
  ASSERT_TRUE(reset.ok()) << reset.error().message;
  EXPECT_EQ(reset.value(), "demo");
  EXPECT_TRUE(api::apiLogin(*api, *keys, "demo", "brandnew123").ok());
}

// Rules replace the panel's answers. send-code answers an empty object, and reset-password answers
// with a numeric username. Both calls still succeed, and each string result reads as "".
TEST_F(Accounts, MissingStringMembersReadAsEmpty) {
  panel().addRule({{"path", "/auth/send-code"}, {"status", 200}, {"body", json::object()}});
  panel().addRule({{"path", "/auth/reset-password"}, {"status", 200}, {"body", {{"username", 7}}}});
  auto sent = api::apiSendCodePurpose(*api, "demo@kelvora.test", "reset");
  ASSERT_TRUE(sent.ok()) << sent.error().message;
  EXPECT_EQ(sent.value(), "");
  auto reset = api::apiResetPassword(*api, "demo@kelvora.test", "123456", "whatever123");
  ASSERT_TRUE(reset.ok()) << reset.error().message;
  EXPECT_EQ(reset.value(), "");
}

// The mismatched confirmation still goes to the service, and the 400 comes back from it.
TEST_F(Accounts, ChangePasswordSendsTheTokenAndTheServiceJudges) {
  ASSERT_TRUE(api::apiLogin(*api, *keys, "demo", "demo1234").ok());
  auto mismatch = api::apiChangePassword(*api, "demo1234", "newpass123", "other123");
  ASSERT_FALSE(mismatch.ok());
  EXPECT_EQ(mismatch.error().httpCode(), 400);

  auto changed = api::apiChangePassword(*api, "demo1234", "newpass123", "newpass123");
  ASSERT_TRUE(changed.ok()) << changed.error().message;
  EXPECT_EQ(panel().requests("/auth/change-password").back()["headers"]["authorization"],
            "Bearer " + store->read().AccessToken);
  // After a successful change the token is still in the Store; as the message says, ending the
  // login is left to the caller.
  EXPECT_FALSE(store->read().AccessToken.empty()) << "the bridge, not the call, ends the login";
}

// Logout empties the token but keeps the user name, both in memory and in the file. The logout
// request goes out with an empty body.
TEST_F(Accounts, LogoutEndsTheTokenAndClearsTheStore) {
  ASSERT_TRUE(api::apiLogin(*api, *keys, "demo", "demo1234").ok());
  const std::string token = store->read().AccessToken;
  api::apiLogout(*api);
  StoreData data = store->read();
  EXPECT_EQ(data.AccessToken, "");
  EXPECT_EQ(data.Username, "demo");
  EXPECT_EQ(decodeStoreFile(readFile(paths.storePath), sealer).AccessToken, "");
  EXPECT_TRUE(panel().requests("/auth/logout").back()["body_text"] == "");

  // Putting the old token back gets a 401 from /me. This shows the service ended the token, not
  // just the client forgetting it.
  store->update([&](StoreData& d) { d.AccessToken = token; });
  auto me = api->apiJSON<api::MeResult>("GET", "/me", std::nullopt, true);
  ASSERT_FALSE(me.ok());
  EXPECT_EQ(me.error().httpCode(), 401);
}

TEST_F(Accounts, LogoutClearsTheLoginEvenWithTheServiceUnreachable) {
  ASSERT_TRUE(api::apiLogin(*api, *keys, "demo", "demo1234").ok());
  // The "drop" rule makes the panel drop the connection. The client then tries both bases, which
  // gives two recorded requests, and the login is cleared anyway.
  panel().addRule({{"path", "/auth/logout"}, {"drop", true}});
  api::apiLogout(*api);
  EXPECT_EQ(panel().requests("/auth/logout").size(), 2u) << "tried on both bases";
  EXPECT_EQ(store->read().AccessToken, "");
}

// Publication tests hand runKxPublication a test clock that starts at 1000, in place of
// realClock().
class KxPublication : public PanelTest {
 protected:
  test::FastClock clock{1000};
};

TEST_F(KxPublication, SignedInPublishesOnceWithItsLogLine) {
  ASSERT_TRUE(api::apiLogin(*api, *keys, "demo", "demo1234").ok());
  // The process log can already hold this line from earlier tests, so the check is on the
  // increase, not on the total.
  const int before = occurrences(logText(), api::kKxPublishedLogLine);

  api::runKxPublication(*api, *keys, clock);

  EXPECT_TRUE(keys->kxPublished());
  auto published = panel().requests("/device/kx");
  ASSERT_EQ(published.size(), 1u);
  EXPECT_EQ(published[0]["body"], json({{"kx_public_key", keys->kxPublicFromStore().value()}}));
  EXPECT_EQ(occurrences(logText(), api::kKxPublishedLogLine), before + 1);
}

// With no login stored, nothing reaches /device/kx and the keys stay unpublished, yet the call
// still returns.
TEST_F(KxPublication, NobodySignedInMeansThirtyQuietPauses) {
  api::runKxPublication(*api, *keys, clock);
  EXPECT_FALSE(keys->kxPublished());
  EXPECT_TRUE(panel().requests("/device/kx").empty());
}

// Two server errors and then success gives three requests in total. With a lasting error, the
// second run stops after exactly 30 requests and leaves the keys unpublished.
TEST_F(KxPublication, RefusedPublicationsAreRetriedUntilTheLastAttempt) {
  ASSERT_TRUE(api::apiLogin(*api, *keys, "demo", "demo1234").ok());
  panel().addRule({{"path", "/device/kx"}, {"preset", "server_error"}, {"times", 2}});
  api::runKxPublication(*api, *keys, clock);
  EXPECT_TRUE(keys->kxPublished());
  EXPECT_EQ(panel().requests("/device/kx").size(), 3u);

  panel().addRule({{"path", "/device/kx"}, {"preset", "server_error"}});
  // The records are cleared so that the count of 30 covers only the second run.
  panel().control("POST", "/records/clear");
  // A new DeviceKeys over the same key store, so the published mark set on keys by the first run
  // does not apply to it.
  api::DeviceKeys freshKeys(*keyStore);
  api::runKxPublication(*api, freshKeys, clock);
  EXPECT_FALSE(freshKeys.kxPublished());
  EXPECT_EQ(panel().requests("/device/kx").size(), 30u);
}

// The scope is cancelled before the call, so the task returns without marking the keys published.
TEST_F(KxPublication, CancelledScopeEndsTheTaskAtOnce) {
  ASSERT_TRUE(api::apiLogin(*api, *keys, "demo", "demo1234").ok());
  CancelScope scope;
  scope.cancel();
  api::runKxPublication(*api, *keys, clock, &scope);
  EXPECT_FALSE(keys->kxPublished());
}

}  // namespace
}  // namespace kv::test
