// The client as the program builds it, against the reference panel: the core preparation a
// windowed start runs in the background, seen the way the page sees it.
#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include <chrono>
#include <filesystem>
#include <nlohmann/json.hpp>
#include <thread>

#include "app/client.h"
#include "integration/api/panel_process.h"
#include "store/log.h"
#include "support/fake_sealer.h"
#include "support/temp_dir.h"
#include "support/wait.h"

namespace kv::app {
namespace {

using ::testing::HasSubstr;
using json = nlohmann::json;

// Fixture that runs the panel as a separate process serving the core pack, and builds a client the
// way the program does.
class WindowedStart : public ::testing::Test {
 protected:
  void SetUp() override {
    // Skipped when the build found no node executable.
    if (std::string(KV_TEST_NODE_EXE).empty()) GTEST_SKIP() << "node is not installed";
    panel = std::make_unique<test::PanelProcess>(test::buildCerts(),
                                                 std::vector<std::string>{"--core-pack", KV_COREPACK_ZIP});
  }

  // The panel's origin, cut before /api/v1, followed by the pack's download path.
  std::string packUrl() const {
    const std::string base = panel->primary();
    return base.substr(0, base.find("/api/v1")) + "/downloads/core-linux.zip";
  }

  // A client with a single pack URL and no expected digest, its data kept under the temporary
  // folder, and a fake sealer.
  std::unique_ptr<Client> clientWithPack(const std::string& url) {
    return Client::load(ClientOptions{.apiPrimaryBase = panel->primary(),
                                      .apiFallbackBase = panel->fallback(),
                                      .privateCaPem = panel->caPem(),
                                      .corePackUrls = {url},
                                      .corePackSha256 = {},
                                      .probeUrl = {},
                                      .dataHome = dir / "home",
                                      .helperSocket = {}},
                        ClientParts{.sealer = std::make_unique<test::FakeSealer>(), .clock = nullptr, .coreServices = {}});
  }

  // The core fields of the page's "status", once the preparation has ended either way.
  static json settledStatus(Client& client) {
    // Polls every 50 ms for up to 60 seconds, stopping once core_ready is true or core_error is
    // non-empty; on timeout the last status is returned for the assertions to show.
    const auto until = std::chrono::steady_clock::now() + std::chrono::seconds(60);
    json status;
    do {
      status = json::parse(client.app().handle("status", "{}"))["data"];
      if (status["core_ready"] == true || !status["core_error"].get<std::string>().empty()) break;
      std::this_thread::sleep_for(std::chrono::milliseconds(50));
    } while (std::chrono::steady_clock::now() < until);
    return status;
  }

  test::TempDir dir;
  std::unique_ptr<test::PanelProcess> panel;
};

TEST_F(WindowedStart, PreparesTheCoreFromTheRunsPackAndThePageSeesItReady) {
  auto client = clientWithPack(packUrl());
  // Before preparation starts, connect is refused with the not-ready message.
  json before = json::parse(client->app().handle("connect", R"({"node_id":"1"})"));
  EXPECT_EQ(before["ok"], false);
  EXPECT_EQ(before["error"], "内核组件还在准备中，请稍等几秒再点连接") << before.dump();

  // Returns at once; the preparation runs in the background.
  client->startCorePreparation();
  json status = settledStatus(*client);
  EXPECT_EQ(status["core_ready"], true) << status.dump();
  EXPECT_EQ(status["core_busy"], false);
  EXPECT_EQ(status["core_msg"], "内核已就绪");

  const auto coreDir = dir / "home" / "KelvoraVPN" / "core";
  // The executable sits two levels below the core folder in the data home.
  EXPECT_EQ(client->core().exePath().parent_path().parent_path(), coreDir) << client->core().exePath();
  EXPECT_TRUE(std::filesystem::exists(client->core().exePath()));
  // The process log lives directly in the data home.
  EXPECT_EQ(processLog().path(), dir / "home" / "KelvoraVPN" / "client.log");
  // The start-up task logs the outcome just after the preparation has marked the status.
  const std::string ready = "内核就绪: " + client->core().exePath().string();
  // The log line comes after the status is marked ready, so it is waited for.
  EXPECT_TRUE(test::waitFor([&] { return test::readFile(processLog().path()).find(ready) != std::string::npos; }))
      << test::readFile(processLog().path());
}

TEST_F(WindowedStart, APackThatCannotBeHadLeavesTheCoreNotReadyWithItsError) {
  // Nothing listens on port 1 of loopback: the download is refused at once.
  auto client = clientWithPack("https://127.0.0.1:1/downloads/core-linux.zip");
  client->startCorePreparation();
  json status = settledStatus(*client);
  EXPECT_EQ(status["core_ready"], false) << status.dump();
  EXPECT_EQ(status["core_busy"], false);
  EXPECT_EQ(status["core_msg"], "内核组件准备失败");
  EXPECT_FALSE(status["core_error"].get<std::string>().empty());
  // On failure the executable path stays empty and the log holds the release-failure line.
  EXPECT_TRUE(client->core().exePath().empty());
  EXPECT_THAT(test::readFile(processLog().path()), HasSubstr("内核释放失败: "));
}

}  // namespace
}  // namespace kv::app
