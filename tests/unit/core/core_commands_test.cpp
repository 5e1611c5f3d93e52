/*
 * Checks the bridge commands added by addCoreCommands. The "logs" and "listProcesses" commands
 * answer through the two callbacks given at setup. Those callbacks read the fixture's lines and
 * processes members at call time, so a test changes the answer by assigning them between calls. A
 * separate test covers the refusal of connect while the core is not ready, and the four core
 * fields added to a status object.
 */
#include "bridge/core_commands.h"

#include <gtest/gtest.h>

#include "support/fake_sealer.h"
#include "support/temp_dir.h"

namespace kv::bridge {
namespace {

class CoreCommands : public ::testing::Test {
 protected:
  void SetUp() override {
    // The lambdas capture this, so each handle call sees the current values of lines and
    // processes.
    addCoreCommands(app, {[this] { return lines; }, [this] { return processes; }});
  }

  test::TempDir dir;
  test::FakeSealer sealer;
  Store store{dir / "config.json", sealer};
  App app{BridgeServices{store, dir.path(), {}, {}, {}}};
  std::vector<std::string> lines;
  std::optional<std::vector<core::ProcessEntry>> processes;
};

TEST_F(CoreCommands, LogsAnswersTheLines) {
  EXPECT_EQ(app.handle("logs", ""), R"({"data":{"lines":[]},"ok":true})");
  lines = {"a <b>", "c"};
  EXPECT_EQ(app.handle("logs", "{}"), R"({"data":{"lines":["a \u003cb\u003e","c"]},"ok":true})");
}

TEST_F(CoreCommands, ListProcessesAnswersNullWhenTheListCannotBeTaken) {
  // An empty optional means the list could not be taken, and it is answered as null rather than as
  // an empty array.
  EXPECT_EQ(app.handle("listProcesses", ""), R"({"data":{"items":null},"ok":true})");
  processes = std::vector<core::ProcessEntry>{{"bash", "/usr/bin/bash"}};
  EXPECT_EQ(app.handle("listProcesses", ""), R"({"data":{"items":[{"name":"bash","path":"/usr/bin/bash"}]},"ok":true})");
}

TEST(CoreStatusFields, ReadyGatesConnectAndTheFourValuesAreAdded) {
  // The fields are, in order: ready, busy, message, error. The status fields below line up with
  // them the same way.
  core::CoreStatusSnapshot preparing{false, true, "正在准备内核组件…", ""};
  auto refusal = coreNotReadyRefusal(preparing);
  ASSERT_TRUE(refusal);
  EXPECT_EQ(refusal->error, "内核组件还在准备中，请稍等几秒再点连接");
  // A ready snapshot gives no refusal, even with busy false.
  EXPECT_FALSE(coreNotReadyRefusal({true, false, "内核已就绪", ""}));

  nlohmann::json status = {{"state", "stopped"}};
  addCoreStatusFields(status, {false, false, "内核组件准备失败", "下载内核组件失败：HTTP 404"});
  EXPECT_EQ(status, nlohmann::json({{"state", "stopped"},
                                    {"core_ready", false},
                                    {"core_busy", false},
                                    {"core_msg", "内核组件准备失败"},
                                    {"core_error", "下载内核组件失败：HTTP 404"}}));
}

}  // namespace
}  // namespace kv::bridge
