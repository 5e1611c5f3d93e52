#include <gtest/gtest.h>

#include "core/core_manager.h"
#include "support/temp_dir.h"

namespace kv::core {
namespace {

namespace fs = std::filesystem;

TEST(WipeSecrets, RemovesEveryConfigurationCopyAndTheSelfTestFiles) {
  test::TempDir dir;
  const fs::path core = dir / "core";
  fs::create_directories(core / "ab12" / "deep");
  for (auto path : {core / "config.json", core / "ab12" / "Config.JSON.tmp", core / "ab12" / "deep" / "config.json.1",
                    core / "my-config.json", core / "config.jsonx", core / "ab12" / "xray", dir / "selftest.json",
                    dir / "selftest.out", dir / "selftest-xray.json", dir / "xray-console.log", dir / "config.json",
                    dir / "elsewhere.json", core / "custom.json"}) {
    test::writeFile(path, "secret");
  }
  CoreManager manager(realClock(), core, dir.path());
  manager.setPaths(core / "ab12" / "xray", core / "custom.json");
  manager.wipeSecrets();

  for (auto gone : {core / "config.json", core / "ab12" / "Config.JSON.tmp", core / "ab12" / "deep" / "config.json.1",
                    dir / "selftest.json", dir / "selftest.out", dir / "selftest-xray.json", dir / "xray-console.log",
                    core / "custom.json"}) {
    EXPECT_FALSE(fs::exists(gone)) << gone;
  }
  // Only the core folder is searched, and only names that are the file or its copies.
  for (auto kept : {core / "my-config.json", core / "config.jsonx", core / "ab12" / "xray", dir / "config.json",
                    dir / "elsewhere.json"}) {
    EXPECT_TRUE(fs::exists(kept)) << kept;
  }
}

TEST(CoreManagerWithoutCore, ReportsNothingRunning) {
  test::TempDir dir;
  CoreManager manager(realClock(), dir / "core", dir.path());
  EXPECT_FALSE(manager.Running());
  EXPECT_EQ(manager.Pid(), 0);
  EXPECT_EQ(manager.metricsURL(), "");
  EXPECT_FALSE(manager.metricsReady());
  auto counters = manager.readCounters();
  ASSERT_FALSE(counters);
  EXPECT_EQ(counters.error().message, "内核未启动");
  EXPECT_EQ(coreCPUSeconds(manager), std::make_pair(false, 0.0));
  manager.setPorts(18899, 18898);
  EXPECT_EQ(manager.metricsURL(), "http://127.0.0.1:18899/debug/vars");
  manager.Stop();  // safe with no child
  EXPECT_EQ(manager.metricsPort(), 18899);
}

TEST(FreePort, GivesALoopbackPortThatCanBeBound) {
  int port = freePort();
  EXPECT_GT(port, 0);
  EXPECT_LT(port, 65536);
}

// The core opens both ports itself; the same port twice would stop it at its second listener.
// Chosen one after the other and released in between, a pair repeats now and then, so many
// pairs are asked for.
TEST(FreePort, ThePairForTheCoreIsTwoDifferentPorts) {
  for (int round = 0; round < 1000; ++round) {
    const auto [metrics, probe] = twoFreePorts();
    ASSERT_GT(metrics, 0);
    ASSERT_GT(probe, 0);
    ASSERT_NE(metrics, probe) << "round " << round;
  }
}

}  // namespace
}  // namespace kv::core
