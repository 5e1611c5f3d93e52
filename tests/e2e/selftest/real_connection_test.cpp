// The self-test's real-connection run on the whole road, inside a network namespace of the
// test's own: the reference panel, Debian's v2ray as the node, the stand-in core started by a
// real core manager, real routes and the desktop's proxy setting (GLib's keyfile backend).
// Periods pass ten times faster than in the product.
#include <gmock/gmock.h>
#include <gtest/gtest.h>
#include <stdlib.h>

#include <algorithm>
#include <filesystem>
#include <memory>
#include <sstream>
#include <string>
#include <vector>

#include "integration/api/panel_process.h"
#include "platform/command.h"
#include "selftest/selftest.h"
#include "support/connection_rig.h"
#include "support/temp_dir.h"
#include "support/v2ray_node.h"

namespace kv::selftest {
namespace {

using nlohmann::json;
using ::testing::Contains;
using ::testing::MatchesRegex;
using ::testing::StartsWith;


class RealConnectionRun : public test::ConnectionRigTest {
 protected:
  void run(const json& instructions) {
    test::writeFile(rig->paths.dataDir / "selftest.json", instructions.dump());
    runSelfTest(SelfTestServices{
        .store = *rig->store,
        .api = *rig->api,
        .keys = *rig->keys,
        .session = *rig->session,
        .core = *rig->core,
        .dataDir = rig->paths.dataDir,
        .clock = clock,
        .ensureCore = []() -> Result<std::filesystem::path> { return std::filesystem::path(KV_TESTCORE_PATH); },
        .coreTest = {},
        .probe = {},
        .exitTest = [this] { return platform::runCapture("curl", {"-s", "--max-time", "15", rig->traceUrl}); },
        .defaultRoutes = {},
        .executablePath = {},
        .update = {},
    });
  }

  std::vector<std::string> report() const {
    return test::splitLines(test::readFile(rig->paths.dataDir / "selftest.out"));
  }
};

TEST_F(RealConnectionRun, ConnectsChecksTheExitAndWatchesASecondSignInDropTheConnection) {
  const std::string routesBefore = test::mainRoutes();
  run({{"username", "demo"}, {"password", "demo1234"}, {"node_id", 2}, {"tun_seconds", 2}, {"kick_after", 1},
       {"probe", true}, {"auto_update", true}});

  std::vector<std::string> lines = report();
  std::string text = test::readFile(rig->paths.dataDir / "selftest.out");
  auto at = [&](const std::string& prefix) {
    return std::find_if(lines.begin(), lines.end(), [&](const std::string& line) { return line.starts_with(prefix); });
  };
  ASSERT_NE(at("真实连接: 成功 state=connected"), lines.end()) << text;
  auto exitLine = at("出口测试 -> rc=");
  ASSERT_NE(exitLine, lines.end()) << text;
  EXPECT_THAT(*exitLine, MatchesRegex("出口测试 -> rc=<nil> .*ip=127\\.0\\.0\\.1.*")) << text;
  EXPECT_NE(exitLine->find(" | "), std::string::npos) << *exitLine;
  EXPECT_THAT(lines, Contains(StartsWith("系统代理: enable=")));
  if (std::filesystem::exists("/sys/class/net/xray0") || routesBefore.find("default") != std::string::npos) {
    EXPECT_THAT(lines, Contains(MatchesRegex("  默认路由: gw=[0-9.]+ if=[0-9.]* metric=[0-9]+"))) << text;
  }

  auto kick = at("=== 模拟另一台设备用同一账号登录 ===");
  ASSERT_NE(kick, lines.end()) << text;
  ASSERT_NE(kick + 1, lines.end()) << text;
  EXPECT_THAT(*(kick + 1), MatchesRegex("✅ 顶号后 [0-9]+ 秒自动断开连接")) << text;
  EXPECT_EQ(lines.back(), "已断开: state=stopped") << text;

  // The quick run's steps have no place in a real-connection run.
  EXPECT_EQ(at("延迟探测"), lines.end()) << text;
  EXPECT_EQ(at("自动更新"), lines.end()) << text;
  EXPECT_EQ(at("已释放会话"), lines.end()) << text;

  EXPECT_FALSE(rig->core->Running());
  EXPECT_EQ(test::mainRoutes(), routesBefore);
}

TEST_F(RealConnectionRun, AConnectionThatCannotBeMadeEndsTheRunWithItsReason) {
  // The check finds a core, but the connection's core manager has none to start.
  rig->core->setPaths(dir / "missing" / "xray", rig->paths.coreDir / "config.json");
  run({{"username", "demo"}, {"password", "demo1234"}, {"node_id", 2}, {"tun_seconds", 2}, {"kick_after", 1}});
  std::vector<std::string> lines = report();
  std::string text = test::readFile(rig->paths.dataDir / "selftest.out");
  ASSERT_GE(lines.size(), 2u) << text;
  EXPECT_EQ(lines[lines.size() - 2], "Configuration OK.") << text;
  EXPECT_THAT(lines.back(), StartsWith("真实连接: 失败 ")) << text;
}

}  // namespace
}  // namespace kv::selftest
