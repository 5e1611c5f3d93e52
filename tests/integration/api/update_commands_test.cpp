// The page's update commands through the bridge, against the reference panel.
#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include "../../support/bridge_app.h"
#include "bridge/update_commands.h"
#include "update_fixture.h"

namespace kv::test {
namespace {

using nlohmann::json;

// Fixture that registers the update commands on a bridge app built over the fixture's store and
// data folder, so each test drives them by name the way the page does.
class UpdateCommands : public UpdateTest {
 protected:
  // The base SetUp must run first because store, api and paths are set up there; the commands get
  // the fixture's updater(), whose hand-over is only recorded.
  void SetUp() override {
    UpdateTest::SetUp();
    app = makeBridgeApp(*store, paths.dataDir);
    bridge::addUpdateCommands(*app, bridge::UpdateServices{.store = *store, .api = *api, .updater = updater()});
  }

  // Sends the arguments as JSON text and parses the reply, which holds ok plus either data or
  // error; the default is an empty object, so a command sees {} rather than null.
  json call(const std::string& method, const json& arguments = json::object()) {
    return json::parse(app->handle(method, arguments.dump()));
  }

  std::unique_ptr<bridge::App> app;
};

TEST_F(UpdateCommands, CheckUpdateWithNothingNewerNamesThisVersion) {
  // With nothing offered, the reply has available false and this build's own name, 2.1.7, which
  // goes with the version code 62 that the version query sends.
  EXPECT_EQ(call("checkUpdate"), json({{"ok", true}, {"data", {{"available", false}, {"version", "2.1.7"}}}}));
}

TEST_F(UpdateCommands, CheckUpdateOffersTheDescriptor) {
  // offer returns the descriptor the panel serves; its size and sha256 are what the info must
  // carry over.
  json served = offer({{"release_notes", "更快"}, {"mandatory", false}, {"minimum_version_code", 50}});
  json reply = call("checkUpdate");
  ASSERT_EQ(reply["ok"], true) << reply;
  EXPECT_EQ(reply["data"]["available"], true);
  json info = reply["data"]["info"];
  // The size check fixes the info at exactly the eight keys checked below, so an extra field fails
  // the test.
  EXPECT_EQ(info.size(), 8U);
  EXPECT_EQ(info["version_name"], "2.1.8");
  EXPECT_EQ(info["version_code"], 63);
  // The panel's origin (the primary base cut before /api/v1) followed by the download path of
  // build 63.
  EXPECT_EQ(info["download_url"], panel().primary().substr(0, panel().primary().find("/api/v1")) + downloadPath());
  EXPECT_EQ(info["file_size"], served["size"]);
  EXPECT_EQ(info["sha256"], served["sha256"]);
  EXPECT_EQ(info["release_notes"], "更快");
  EXPECT_EQ(info["mandatory"], false);
  EXPECT_EQ(info["minimum_version_code"], 50);
}

TEST_F(UpdateCommands, CheckUpdateSkipsTheIgnoredVersionUnlessForced) {
  offer();
  // The ignored code equals the offered build's code 63, so only a forced check may report it.
  store->update([](StoreData& data) { data.IgnoredVersion = 63; });
  EXPECT_EQ(call("checkUpdate")["data"]["available"], false);
  EXPECT_EQ(call("checkUpdate", {{"force", true}})["data"]["available"], true);
}

TEST_F(UpdateCommands, StartUpdateRefusesWhatIsNotNewer) {
  // Each case carries a name so a failing iteration is reported by it.
  struct Case {
    const char* name;
    json offer;  // null: nothing offered
  };
  // Builds 62 (this build) and 40 are served with serve_always so the panel answers with them;
  // startUpdate must still refuse both because they are not newer.
  for (const Case& c : {Case{"nothing", nullptr}, Case{"same_build", {{"version_code", 62}, {"serve_always", true}}},
                        Case{"older_build", {{"version_code", 40}, {"serve_always", true}}}}) {
    // Clears the previous case's offer and rules so cases do not carry over.
    panel().reset();
    if (!c.offer.is_null()) offer(c.offer);
    EXPECT_EQ(call("startUpdate"), json({{"ok", false}, {"error", "当前已是最新版本"}})) << c.name;
  }
  // After the three refusals no task is running and no download of build 62 was ever requested.
  EXPECT_EQ(updater().state().read().running, false);
  EXPECT_TRUE(panel().requests(downloadPath(62)).empty());
}

TEST_F(UpdateCommands, StartUpdateIgnoresTheSkippedVersionAndRepliesAtOnce) {
  offer();
  store->update([](StoreData& data) { data.IgnoredVersion = 63; });
  json reply = call("startUpdate");
  ASSERT_EQ(reply["ok"], true) << reply;
  EXPECT_EQ(reply["data"]["running"], true);
  EXPECT_EQ(reply["data"]["message"], "开始下载…");
  // The reply comes before the task runs: it is the nine-field status with running already true,
  // even though build 63 is the ignored one.
  EXPECT_EQ(reply["data"].size(), 9U);
  // Lets the queued task thread finish; afterwards the status shows 100 percent, one recorded
  // script start and one finishInstall.
  joinTasks();
  json status = call("updateStatus");
  EXPECT_EQ(status["data"]["done"], true);
  EXPECT_EQ(status["data"]["failed"], false);
  EXPECT_EQ(status["data"]["percent"], 100);
  EXPECT_EQ(status["data"]["message"], "正在重启并完成安装…");
  EXPECT_EQ(startedScripts.size(), 1U);
  EXPECT_EQ(installsFinished, 1);
}

TEST_F(UpdateCommands, StartUpdateShowsTheServicesOwnMessage) {
  // A 503 whose body carries a message makes both commands fail with that message.
  panel().addRule({{"path", "/app/version"}, {"status", 503}, {"body", {{"error", "BUSY"}, {"message", "服务繁忙"}}}});
  EXPECT_EQ(call("startUpdate"), json({{"ok", false}, {"error", "服务繁忙"}}));
  EXPECT_EQ(call("checkUpdate"), json({{"ok", false}, {"error", "服务繁忙"}}));
}

TEST_F(UpdateCommands, UpdateStatusIsTheSnapshot) {
  // The data is exactly the updater's snapshot.
  EXPECT_EQ(call("updateStatus"), json({{"ok", true}, {"data", updater().snapshot()}}));
}

}  // namespace
}  // namespace kv::test
