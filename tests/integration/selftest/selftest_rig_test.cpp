// The self-test's main sequence and quick run against the reference panel, with the stand-in
// core (or a small script playing the core's check). No connection is made here, so nothing
// touches the host's routes.
#include <gmock/gmock.h>
#include <gtest/gtest.h>
#include <sys/stat.h>

#include <algorithm>
#include <filesystem>
#include <functional>
#include <memory>
#include <optional>
#include <regex>
#include <sstream>
#include <string>
#include <vector>

#include "integration/api/panel_process.h"
#include "selftest/selftest.h"
#include "support/client_rig.h"
#include "support/fake_clocks.h"
#include "support/temp_dir.h"

namespace kv::selftest {
namespace {

using nlohmann::json;
using ::testing::ElementsAre;
using ::testing::ElementsAreArray;
using ::testing::MatchesRegex;
using ::testing::StartsWith;

// The same FastClock built from this value goes to the rig and to every SelfTestServices.
constexpr int kTimeFactor = 100;

class SelfTestRig : public ::testing::Test {
 protected:
  // The panel must exist before the rig, which takes a reference to it. Members are destroyed in
  // reverse order, so the rig goes before the panel and the temporary folder outlives both.
  void SetUp() override {
    panel = std::make_unique<test::PanelProcess>(test::buildCerts());
    rig = std::make_unique<test::ClientRig>(*panel, dir / "home", KV_TESTCORE_PATH, clock);
  }

  // The lambda reads coreExecutable each time it is called, so a test that changes that member
  // before runSelfTest gets its own core. The fixed executable path is what the auto-update report
  // line shows.
  SelfTestServices services(std::function<void(const api::VersionInfo&)> startUpdate = {}) {
    return SelfTestServices{
        .store = *rig->store,
        .api = *rig->api,
        .keys = *rig->keys,
        .session = *rig->session,
        .core = *rig->core,
        .dataDir = rig->paths.dataDir,
        .clock = clock,
        .ensureCore = [this]() -> Result<std::filesystem::path> { return coreExecutable; },
        .coreTest = {},
        .probe = {},
        .exitTest = {},
        .defaultRoutes = {},
        .executablePath = [] { return std::filesystem::path("/opt/kelvora/KelvoraVPN"); },
        .update = {.checkVersion = {}, .startUpdate = std::move(startUpdate)},
    };
  }

  // Overwrites any earlier instructions, so each run sees only the latest ones.
  void instruct(const json& instructions) { test::writeFile(rig->paths.dataDir / "selftest.json", instructions.dump()); }
  std::string reportText() const { return test::readFile(rig->paths.dataDir / "selftest.out"); }
  std::vector<std::string> report() const { return test::splitLines(reportText()); }
  // With no path, every request the panel recorded; otherwise only the requests to that path.
  json recorded(const std::string& path = "") {
    return path.empty() ? panel->control("GET", "/requests")["requests"] : panel->requests(path);
  }

  test::TempDir dir;
  test::FastClock clock{kTimeFactor};
  std::unique_ptr<test::PanelProcess> panel;
  std::unique_ptr<test::ClientRig> rig;
  std::filesystem::path coreExecutable = KV_TESTCORE_PATH;
};

TEST_F(SelfTestRig, UnreadableInstructionsGiveOneLineAndNoTraffic) {
  // The file is not written yet, so the first run hits the missing-file case.
  std::filesystem::path instructions = rig->paths.dataDir / "selftest.json";
  runSelfTest(services());
  EXPECT_EQ(reportText(), "读取 selftest.json 失败: open " + instructions.string() + ": No such file or directory\n");

  // A directory at the file's path gives the "Is a directory" open error.
  std::filesystem::create_directories(instructions);
  runSelfTest(services());
  EXPECT_EQ(reportText(), "读取 selftest.json 失败: open " + instructions.string() + ": Is a directory\n");
  // Removed so the next step can write a file at that path.
  std::filesystem::remove(instructions);

  test::writeFile(instructions, R"({"username": "demo", "node_id": "2"})");
  runSelfTest(services());
  // "node_id" given as a string must be reported as a parse error, not quietly converted.
  EXPECT_THAT(report(), ElementsAre(StartsWith("解析 selftest.json 失败: \"node_id\" 应为整数")));

  // None of the three failures may send any request to the panel.
  EXPECT_EQ(recorded().size(), 0u) << recorded().dump();
}

TEST_F(SelfTestRig, QuickRunWalksTheServiceMeasuresAndReleasesTheSession) {
  instruct({{"username", "demo"}, {"password", "demo1234"}, {"probe", true}});
  runSelfTest(services());

  std::string text = reportText();
  ASSERT_FALSE(text.empty());
  // The report ends with a line break, so the last line is complete.
  EXPECT_EQ(text.back(), '\n');
  // The core check's line holds a line break of its own.
  EXPECT_THAT(test::splitLines(text),
              ElementsAreArray(std::vector<::testing::Matcher<std::string>>{MatchesRegex("bootstrap: 成功，公告 [0-9]+ 条，客服=\".*\""),
                          "login: 成功 username=demo kicked_previous=false",
                          MatchesRegex("me: username=demo tier=basic expired=false expire_at=.+"),
                          "nodes: 共 5 个节点，2 个分组",
                          MatchesRegex("  分组 1 标准线路 tier=basic locked=false 节点数=3 在线=[0-9]+"),
                          MatchesRegex("  分组 2 高级线路 tier=premium locked=true 节点数=2 在线=[0-9]+"),
                          "使用节点 id=1",
                          MatchesRegex("connect: 成功 session=[0-9]+ node=香港 01 token长度=[1-9][0-9]*"),
                          "节点配置: server=127.0.0.1 port=10086 uuid=5f3c****4f71 security=none transport=tcp",
                          MatchesRegex("生成内核配置: 成功 [1-9][0-9]* 字节"),
                          "释放内核: " + std::string(KV_TESTCORE_PATH),
                          "内核配置校验: 通过",
                          "Configuration OK.",
                          // No core runs in the quick run, so the probe has no port to go through.
                          MatchesRegex("延迟探测: -1 ms \\(耗时 [0-9.]+(ns|µs|ms|s)\\)"),
                          "已释放会话"}));

  // Exactly one connect and one release: the connect body names only node 1, and the release sends
  // a non-empty token and gets 200.
  json connects = recorded("/session/connect");
  json releases = recorded("/session/disconnect");
  ASSERT_EQ(connects.size(), 1u);
  ASSERT_EQ(releases.size(), 1u);
  EXPECT_EQ(connects[0]["body"], json({{"node_id", 1}}));
  EXPECT_FALSE(releases[0]["body"]["session_token"].get<std::string>().empty());
  EXPECT_EQ(releases[0]["status"], 200);
  // No live session is left for the user once the run has ended.
  EXPECT_TRUE(panel->control("GET", "/sessions?username=demo&live=1")["sessions"].empty());
}

TEST_F(SelfTestRig, AnEmptyUserNameReusesTheStoredLoginOrStopsAtTheSignIn) {
  // An empty object: no name and, in this new data folder, no stored sign-in, so the run stops
  // after the login line and never asks for nodes.
  instruct(json::object());
  runSelfTest(services());
  std::vector<std::string> lines = report();
  ASSERT_EQ(lines.size(), 2u) << reportText();
  EXPECT_THAT(lines[0], StartsWith("bootstrap: 成功"));
  EXPECT_THAT(lines[1], StartsWith("login: 失败 "));
  EXPECT_EQ(recorded("/nodes").size(), 0u);

  instruct({{"username", "demo"}, {"password", "demo1234"}});
  runSelfTest(services());
  // Two login requests are on record once the run with a name and password has signed in.
  ASSERT_EQ(recorded("/auth/login").size(), 2u);

  // A later start of the program: the same data folder, but this run's own kx key, which the
  // service has not heard of yet when the stored sign-in is reused.
  rig.reset();
  rig = std::make_unique<test::ClientRig>(*panel, dir / "home", KV_TESTCORE_PATH, clock);
  // Only a node id: the stored sign-in must be reused, so the login count stays at 2.
  instruct({{"node_id", 2}});
  runSelfTest(services());
  lines = report();
  ASSERT_GE(lines.size(), 9u) << reportText();
  EXPECT_EQ(lines[1], "login: 复用已保存的登录态 username=demo");
  EXPECT_EQ(recorded("/auth/login").size(), 2u);
  EXPECT_EQ(lines[6], "使用节点 id=2") << reportText();
  // The node's description opens with this run's key.
  EXPECT_EQ(lines[8], "节点配置: server=127.0.0.1 port=10086 uuid=5f3c****4f71 security=none transport=tcp")
      << reportText();
  EXPECT_EQ(lines.back(), "已释放会话");
}

// A script that plays the core's check: keeps what it was fed, prints 600 "a" and 400 "b"
// around blank lines, and ends with the status it was made with.
std::filesystem::path writeCheckScript(const std::filesystem::path& folder, int status) {
  // Written as "xray" inside the given folder; the script stores its standard input as fed.json
  // beside itself.
  std::filesystem::path script = folder / "xray";
  test::writeFile(script, "#!/bin/sh\n"
                          "cat > \"$(dirname \"$0\")/fed.json\"\n"
                          "echo\n"
                          "printf '%600s' '' | tr ' ' a\n"
                          "printf '%400s' '' | tr ' ' b\n"
                          "echo\n"
                          "exit " + std::to_string(status) + "\n");
  ::chmod(script.c_str(), 0700);
  return script;
}

// On success only the line after the verdict is checked and it must be the 400 b; on exit status 3
// it must be the 600 a directly followed by the 400 b.
TEST_F(SelfTestRig, TheCoreCheckReportsOnlyTheTailOfALongOutputOnSuccess) {
  const std::string as(600, 'a');
  const std::string bs(400, 'b');
  struct Case {
    int status;
    std::string verdict;
    std::string shown;
  } cases[] = {
      {0, "内核配置校验: 通过", bs},
      {3, "内核配置校验: 失败 exit status 3", as + bs},
  };
  instruct({{"username", "demo"}, {"password", "demo1234"}});
  for (const auto& c : cases) {
    test::TempDir coreFolder;
    coreExecutable = writeCheckScript(coreFolder.path(), c.status);
    runSelfTest(services());
    std::vector<std::string> lines = report();
    // The core's output line is expected right after the verdict line.
    auto verdict = std::find(lines.begin(), lines.end(), c.verdict);
    ASSERT_NE(verdict, lines.end()) << reportText();
    ASSERT_NE(verdict + 1, lines.end());
    EXPECT_EQ(*(verdict + 1), c.shown);
    EXPECT_EQ(lines.back(), "已释放会话");

    json fed = json::parse(test::readFile(coreFolder / "fed.json"));
    EXPECT_EQ(fed["metrics"]["listen"], "127.0.0.1:10899");
    // Only the script and what it was fed: the collected output is gone.
    EXPECT_EQ(std::distance(std::filesystem::directory_iterator(coreFolder.path()), {}), 2);
  }
}

TEST_F(SelfTestRig, AutoUpdateStartsOnlyANewerBuildAndWritesTheReportFirst) {
  instruct({{"username", "demo"}, {"password", "demo1234"}, {"auto_update", true}, {"probe", false}});
  std::optional<api::VersionInfo> started;
  std::string reportAtStart;
  auto startUpdate = [&](const api::VersionInfo& version) {
    started = version;
    // A snapshot of the report at the moment the update starts, compared with the final report
    // below.
    reportAtStart = reportText();
  };

  runSelfTest(services(startUpdate));
  // No newer version is known yet, so startUpdate must not be called.
  EXPECT_EQ(report().back(), "自动更新: 没有可更新的版本 (err=<nil>)");
  EXPECT_FALSE(started);

  // Announces version code 63 for linux, so the next run finds a newer build.
  panel->control("POST", "/version", {{"platform", "linux"}, {"version_code", 63}});
  runSelfTest(services(startUpdate));
  ASSERT_TRUE(started);
  EXPECT_EQ(started->VersionCode, 63);
  std::vector<std::string> lines = report();
  ASSERT_GE(lines.size(), 2u);
  EXPECT_EQ(lines[lines.size() - 2],
            "自动更新: 目标版本 2.1.8 (code=63) url=" + started->DownloadURL);
  EXPECT_THAT(started->DownloadURL, StartsWith("https://"));
  EXPECT_EQ(lines.back(), "自动更新: 当前可执行文件 /opt/kelvora/KelvoraVPN");
  // The report was complete before startUpdate ran, since nothing was added afterwards.
  EXPECT_EQ(reportAtStart, reportText());
}

}  // namespace
}  // namespace kv::selftest
