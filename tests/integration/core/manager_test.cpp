/*
 * Integration tests of CoreManager run against the test core executable, whose behaviour each test
 * steers through TESTCORE_* environment switches set with coreEnv. A start is expected to feed the
 * configuration over standard input first and, if that attempt fails, fall back to a temporary
 * file, logging the fallback in the process log. Tests check the returned Result, Running and Pid,
 * the manager's last log line, the process log and what is left in dir/core. The manager, clock
 * and switches all come from CoreFixture, so each test gets a fresh manager in a folder of its
 * own.
 */
#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include <optional>
#include <thread>

#include "core_fixture.h"
#include "store/log.h"

namespace kv::core {
namespace {

namespace fs = std::filesystem;
using ::testing::HasSubstr;
using ::testing::StartsWith;
using test::CoreFixture;
using test::coreConfig;
using test::processAlive;
using test::waitFor;

// One way the core can signal readiness: name labels the generated test, env lists switches to set
// before the manager exists, and metrics says whether a metrics port is given, so readiness can
// come from the metrics endpoint alone.
struct ReadyCase {
  const char* name;
  std::vector<std::pair<std::string, std::string>> env;
  bool metrics;
  friend void PrintTo(const ReadyCase& c, std::ostream* out) { *out << c.name; }
};

class CoreReadiness : public CoreFixture, public ::testing::WithParamInterface<ReadyCase> {};

TEST_P(CoreReadiness, StartReturnsOnceTheCoreIsReady) {
  for (const auto& [name, value] : GetParam().env) coreEnv(name, value);
  auto& core = manager();
  // A zero metrics port leaves the metrics section out, because coreConfig adds it only for a
  // positive port; the probe port is zero in every case.
  core.setPorts(GetParam().metrics ? freePort() : 0, 0);
  auto started = core.Start(coreConfig(core.metricsPort(), 0));
  ASSERT_TRUE(started) << started.error().message;
  EXPECT_TRUE(core.Running());
  EXPECT_GT(core.Pid(), 0);
  EXPECT_THAT(core.lastLog(), HasSubstr("内核已启动"));
}

// The third case blanks the ready line, so only the metrics endpoint can show readiness; the
// second puts NUL bytes in the console before readiness.
INSTANTIATE_TEST_SUITE_P(
    Signals, CoreReadiness,
    ::testing::Values(ReadyCase{"CapitalStarted", {{"TESTCORE_READY_LINE", "Xray 26.3.27 Started"}}, false},
                      ReadyCase{"AfterNulBytes", {{"TESTCORE_NUL_BYTES", "5000"}}, false},
                      ReadyCase{"MetricsAlone", {{"TESTCORE_READY_LINE", ""}}, true}),
    [](const ::testing::TestParamInfo<ReadyCase>& param) { return std::string(param.param.name); });

TEST_F(CoreFixture, AnEarlyExitFailsWithTheConsoleTail) {
  coreEnv("TESTCORE_EXIT_EARLY", "3");
  auto started = manager().Start(coreConfig(0, 0));
  ASSERT_FALSE(started);
  // The error is the exited prefix followed by the core's last console line, here the line the
  // test core prints when asked to leave early.
  EXPECT_EQ(started.error().message, "内核已退出：testcore: leaving before readiness as asked");
  EXPECT_FALSE(manager().Running());
}

TEST_F(CoreFixture, AnInvalidConfigurationFailsWithTheCoresComplaint) {
  auto started = manager().Start(R"({"inbounds":[],"outbounds":[]})");
  ASSERT_FALSE(started);
  EXPECT_THAT(started.error().message, StartsWith("内核已退出：testcore: "));
  // The complaint of the standard-input attempt; the file attempt that follows may
  // also find its file already wiped when the machine is slow.
  EXPECT_THAT(test::readFile(processLog().path()),
              HasSubstr("stdin 方式启动内核失败（内核已退出：testcore: invalid configuration: config.outbounds: empty"));
}

TEST_F(CoreFixture, AMissingExecutableFailsAndLeavesNoConfigurationBehind) {
  manager().setPaths(dir / "core" / "missing" / "xray", dir / "core" / "config.json");
  auto started = manager().Start(coreConfig(0, 0));
  ASSERT_FALSE(started);
  EXPECT_THAT(started.error().message, StartsWith("内核启动失败："));
  // A start whose executable cannot be run must still leave no configuration file in dir/core.
  EXPECT_FALSE(fs::exists(dir / "core" / "config.json"));
}

TEST_F(CoreFixture, StrictStartTimesOutThenTheRelaxedStartAcceptsARunningCore) {
  coreEnv("TESTCORE_READY_LINE", "");
  // The start-up polling waits pass at once, so the 45-second deadline comes in a fraction of
  // a second, while every other wait (the delayed wipe of the configuration file, which the
  // core must outlast) takes its real time.
  test::SkippingClock clock{kStartPollInterval};
  auto& core = manager(clock);
  auto started = core.Start(coreConfig(0, 0));
  ASSERT_TRUE(started) << started.error().message;
  EXPECT_TRUE(core.Running());
  // The relaxed start succeeds because the process is still alive after the strict deadline, and
  // the last log line says so along with the console tail.
  EXPECT_THAT(core.lastLog(), HasSubstr("内核启动超时，但进程仍在运行（内核最近输出："));
  std::string log = test::readFile(processLog().path());
  // The 45-second deadline in the log belongs to the strict pipe attempt, which the skipping clock
  // brings about almost at once, before the file attempt runs.
  EXPECT_THAT(log, HasSubstr("stdin 方式启动内核失败（内核未在 45 秒内就绪，最近输出："));
  EXPECT_THAT(log, HasSubstr("），回退到临时文件方式"));
}

TEST_F(CoreFixture, FileModeLeavesNoConfigurationFileAfterReadiness) {
  coreEnv("TESTCORE_REFUSE_STDIN", "1");
  fs::create_directories(dir / "core" / "old");
  // A backup in a subfolder must be gone as well, so the recursive scan below covers every file
  // under dir/core whose name starts with config.json, not just the one written by this start.
  test::writeFile(dir / "core" / "old" / "config.json.bak", "secret");
  auto& core = manager();
  auto started = core.Start(coreConfig(0, 0));
  ASSERT_TRUE(started) << started.error().message;
  EXPECT_THAT(test::readFile(processLog().path()), HasSubstr("stdin 方式启动内核失败（内核已退出："));
  for (const auto& entry : fs::recursive_directory_iterator(dir / "core")) {
    EXPECT_THAT(entry.path().filename().string(), ::testing::Not(StartsWith("config.json"))) << entry.path();
  }
}

TEST_F(CoreFixture, StopEndsTheWholeTree) {
  coreEnv("TESTCORE_GRANDCHILD_PID_FILE", (dir / "grandchild.pid").string());
  auto& core = manager();
  ASSERT_TRUE(core.Start(coreConfig(0, 0)));
  int pid = core.Pid();
  int grandchild = test::readPid(dir / "grandchild.pid");
  ASSERT_TRUE(processAlive(grandchild));
  core.Stop();
  EXPECT_FALSE(core.Running());
  EXPECT_EQ(core.Pid(), 0);
  // The core itself must be gone with no /proc entry left right after Stop; the grandchild may
  // take longer to end, hence waitFor.
  EXPECT_FALSE(fs::exists("/proc/" + std::to_string(pid)));
  EXPECT_TRUE(waitFor([&] { return !processAlive(grandchild); }));
}

// A disconnect while the core is still coming up must end that start, in either mode,
// and not fall over into the other mode with a fresh core.
TEST_F(CoreFixture, AStopDuringTheStartEndsItAndLeavesNoCore) {
  // Both rounds share one fixture, so the second reuses the manager built in the first; the ready
  // delay of 20000 ms keeps the core from becoming ready, so Stop lands while Start is still
  // waiting.
  for (bool refuseStdin : {false, true}) {
    SCOPED_TRACE(refuseStdin ? "file mode" : "pipe mode");
    coreEnv("TESTCORE_READY_DELAY_MS", "20000");
    if (refuseStdin) coreEnv("TESTCORE_REFUSE_STDIN", "1");
    auto& core = manager();
    // Stays empty until the starting thread finishes, which lets the test tell a Start that never
    // returned from one that returned a failure.
    std::optional<Result<void>> started;
    std::thread starting([&] { started = core.Start(coreConfig(0, 0)); });
    // In file mode the refused pipe attempt comes first; wait for the file-mode child.
    ASSERT_TRUE(waitFor([&] {
      return core.Running() && (!refuseStdin || test::readFile(processLog().path()).find("回退到临时文件方式") !=
                                                    std::string::npos);
    }));
    const int pid = core.Pid();
    core.Stop();
    starting.join();
    ASSERT_TRUE(started.has_value());
    ASSERT_FALSE(*started);
    EXPECT_EQ(started->error().message, kStartCancelled);
    EXPECT_FALSE(core.Running());
    EXPECT_EQ(core.Pid(), 0);
    EXPECT_TRUE(waitFor([&] { return !processAlive(pid); }));
    ::unsetenv("TESTCORE_REFUSE_STDIN");
  }
  // No cancelled attempt may be logged as falling back, which would mean a second core started
  // after Stop.
  EXPECT_THAT(test::readFile(processLog().path()), ::testing::Not(HasSubstr("（内核启动已取消），回退")));
}

TEST_F(CoreFixture, ARestartReplacesTheEarlierCore) {
  auto& core = manager();
  ASSERT_TRUE(core.Start(coreConfig(0, 0)));
  int first = core.Pid();
  ASSERT_TRUE(core.Start(coreConfig(0, 0)));
  EXPECT_NE(core.Pid(), first);
  // The earlier process must be gone from /proc, not merely replaced as the manager's current pid.
  EXPECT_FALSE(fs::exists("/proc/" + std::to_string(first)));
}

TEST_F(CoreFixture, CpuSecondsComeFromTheRunningCore) {
  coreEnv("TESTCORE_BURN_CPU", "1");
  auto& core = manager();
  ASSERT_TRUE(core.Start(coreConfig(0, 0)));
  EXPECT_TRUE(waitFor([&] {
    // The pair is a success flag and the seconds used; the core burns CPU on request, so the
    // reading should pass 0.2 while waitFor polls.
    auto [ok, seconds] = coreCPUSeconds(core);
    return ok && seconds >= 0.2;
  }));
}

TEST_F(CoreFixture, ConsoleOutputBeforeReadinessIsClearedAtReadiness) {
  coreEnv("TESTCORE_READY_LINE", "Xray started with secret-looking output");
  auto& core = manager();
  ASSERT_TRUE(core.Start(coreConfig(0, 0)));
  std::string console = test::readFile(dir / "core" / "xray-console.log");
  // Console output written before readiness is expected to be cleared, so the ready line's text is
  // absent and ConsoleTail gives its no-output text.
  EXPECT_EQ(console.find("secret-looking"), std::string::npos);
  EXPECT_EQ(core.ConsoleTail(4), "无输出");
}

}  // namespace
}  // namespace kv::core
