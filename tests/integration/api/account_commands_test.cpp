// The page's account commands through the bridge, against the reference panel.
#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include "../../support/bridge_app.h"
#include "api/accounts.h"
#include "api_fixture.h"
#include "bridge/account_commands.h"

namespace kv::test {
namespace {

using ::testing::StartsWith;
using nlohmann::json;

// Builds a bridge app with only the account commands against the panel fixture. Teardowns and
// background tasks are recorded instead of run, so tests can inspect them and run tasks when they
// choose.
class AccountCommands : public PanelTest {
 protected:
  void SetUp() override {
    PanelTest::SetUp();
    app = makeBridgeApp(*store, paths.dataDir);
    bridge::addAccountCommands(*app, bridge::AccountServices{
                                         .store = *store,
                                         .api = *api,
                                         .keys = *keys,
                                         .shutdown =
                                             [this](bool notify, const std::string& reason) {
                                               teardowns.emplace_back(notify, reason);
                                             },
                                         .runInBackground = [this](std::function<void()> task) {
                                           background.push_back(std::move(task));
                                         }});
  }

  // call returns the whole reply, with ok and either data or error. data throws unless ok is true,
  // so a failed command ends the test with its reply in the message.
  json call(const std::string& method, const json& arguments = json::object()) {
    return json::parse(app->handle(method, arguments.dump()));
  }

  json data(const std::string& method, const json& arguments = json::object()) {
    json reply = call(method, arguments);
    if (reply["ok"] != true) throw std::runtime_error(method + " failed: " + reply.dump());
    return reply["data"];
  }

  void login() { data("login", {{"username", "demo"}, {"password", "demo1234"}}); }

  std::unique_ptr<bridge::App> app;
  std::vector<std::pair<bool, std::string>> teardowns;
  std::vector<std::function<void()>> background;
};

TEST_F(AccountCommands, LoginRepliesWithTheAccountFlags) {
  // A fresh account signs in with must_change_password set and no earlier login kicked. The reply
  // has exactly these three members.
  EXPECT_EQ(data("login", {{"username", "fresh"}, {"password", "fresh1234"}}),
            json({{"username", "fresh"}, {"kicked_previous", false}, {"must_change_password", true}}));
}

TEST_F(AccountCommands, ServiceFailuresShowTheServicesMessage) {
  json reply = call("login", {{"username", "demo"}, {"password", "nope"}});
  EXPECT_EQ(reply["ok"], false);
  // The expected text is the service's own message for the same wrong password, obtained through
  // the API directly.
  auto expected = api::apiLogin(*api, *keys, "demo", "nope");
  EXPECT_EQ(reply["error"], expected.error().api->Message);

  // Dropping the bootstrap request turns it into a network failure, which is shown with its own
  // prefix.
  panel().addRule({{"path", "/bootstrap"}, {"drop", true}});
  reply = call("bootstrap");
  EXPECT_THAT(reply["error"].get<std::string>(), StartsWith("网络连接失败："));
}

TEST_F(AccountCommands, RecordsReachThePageWithExactlyTheirMembers) {
  login();
  // The panel adds an unknown member and nulls two known ones. The reply leaves out the unknown
  // member and keeps the nulls, and the counts below pin each record's members.
  panel().addRule({{"path", "/me"}, {"merge", {{"secret_extra", 1}, {"node_group", nullptr}, {"email", nullptr}}}});
  json me = data("me");
  EXPECT_FALSE(me.contains("secret_extra"));
  EXPECT_TRUE(me["node_group"].is_null());
  EXPECT_TRUE(me["email"].is_null());
  EXPECT_EQ(me["username"], "demo");
  EXPECT_EQ(me.size(), 11u);

  json nodes = data("nodes");
  EXPECT_EQ(nodes.size(), 5u);
  ASSERT_TRUE(nodes["nodes"].is_array());
  EXPECT_EQ(nodes["nodes"][0].size(), 9u);
  EXPECT_EQ(nodes["groups"][0].size(), 7u);

  json bootstrap = data("bootstrap");
  EXPECT_EQ(bootstrap.size(), 5u);
  EXPECT_EQ(bootstrap["maintenance"].size(), 5u);

  EXPECT_TRUE(data("quota").is_object());
  // An empty quota body reaches the page as null.
  panel().addRule({{"path", "/quota"}, {"preset", "empty_body"}});
  EXPECT_TRUE(data("quota").is_null());
}

TEST_F(AccountCommands, CodesRegistrationAndReset) {
  // With the cooldown off, the reset code can follow the registration code at once.
  panel().control("POST", "/settings", {{"code_cooldown_s", 0}});
  EXPECT_TRUE(data("sendCode", {{"email", "c@kelvora.test"}})["message"].is_string());
  std::string code = panel().codeFor("c@kelvora.test");
  EXPECT_EQ(data("register", {{"email", "c@kelvora.test"},
                              {"code", code},
                              {"username", "cuser"},
                              {"password", "cuser1234"}}),
            json({{"username", "cuser"}}));

  EXPECT_TRUE(data("resetCode", {{"email", "c@kelvora.test"}})["message"].is_string());
  EXPECT_EQ(panel().control("GET", "/codes?email=c@kelvora.test")["purpose"], "reset");
  EXPECT_EQ(data("resetPassword", {{"email", "c@kelvora.test"},
                                   {"code", panel().codeFor("c@kelvora.test")},
                                   {"new_password", "cuser5678"}}),
            json({{"username", "cuser"}}));
}

TEST_F(AccountCommands, ChangePasswordEndsTheLoginOnlyOnSuccess) {
  login();
  // A wrong old password is refused and keeps the token. The right one clears the token both in
  // memory and in the sealed store file.
  json refused = call("changePassword",
                      {{"old_password", "wrong"}, {"new_password", "demo5678"}, {"confirm_password", "demo5678"}});
  EXPECT_EQ(refused["ok"], false);
  EXPECT_FALSE(store->read().AccessToken.empty());

  EXPECT_EQ(data("changePassword",
                 {{"old_password", "demo1234"}, {"new_password", "demo5678"}, {"confirm_password", "demo5678"}}),
            json({{"message", "密码已修改，请重新登录"}}));
  EXPECT_EQ(store->read().AccessToken, "");
  EXPECT_EQ(decodeStoreFile(readFile(paths.storePath), sealer).AccessToken, "");
}

TEST_F(AccountCommands, LogoutAnswersAtOnceAndSignsOutInTheBackground) {
  login();
  // Logout answers at once and asks for one teardown, with notify true and no reason. The panel
  // sees no logout until the recorded task runs.
  EXPECT_EQ(data("logout"), json({{"username", "demo"}}));
  EXPECT_EQ(teardowns, (std::vector<std::pair<bool, std::string>>{{true, ""}}));
  ASSERT_EQ(background.size(), 1u);
  EXPECT_TRUE(panel().requests("/auth/logout").empty()) << "not before the background task runs";

  background[0]();
  EXPECT_EQ(panel().requests("/auth/logout").size(), 1u);
  EXPECT_EQ(store->read().AccessToken, "");
}

}  // namespace
}  // namespace kv::test
