// The whole update on Linux in a throwaway folder: a running program is replaced by the build the
// panel serves, through the real hand-over script and the real detached start, and the new build
// starts. The folder's name holds the shell's special characters, so a quoting fault shows.
#include <gmock/gmock.h>
#include <gtest/gtest.h>
#include <sys/stat.h>

#include <chrono>
#include <thread>

#include "../../support/wait.h"
#include "platform/child_process.h"
#include "update_fixture.h"

namespace kv::test {
namespace {

// The old build keeps running until told to stop, as the client runs until its window closes.
constexpr const char* kOldProgram =
    "#!/bin/sh\n"
    "while [ ! -e \"$(dirname \"$0\")/stop\" ]; do sleep 0.05; done\n";
// The new build leaves a mark that it ran. The mark appears whole (written aside, then renamed),
// so a test that sees it never reads it half-written.
constexpr const char* kNewProgram =
    "#!/bin/sh\n"
    "echo \"new build running\" > \"$(dirname \"$0\")/marker.part\"\n"
    "mv -- \"$(dirname \"$0\")/marker.part\" \"$(dirname \"$0\")/marker\"\n";

class UpdateHandOver : public UpdateTest {
 protected:
  void SetUp() override {
    UpdateTest::SetUp();
    installDir = home / "app dir 'q' \"d\" & %PATH% $(touch injected) `touch injected`; x";
    std::filesystem::create_directories(installDir);
    program = installDir / "KelvoraVPN";
    writeFile(program, kOldProgram);
    std::filesystem::permissions(program, std::filesystem::perms(0755));
  }

  Result<std::unique_ptr<platform::ChildProcess>> startOldProgram() {
    platform::ChildSpec spec;
    spec.executable = program;
    spec.workingDir = home.path();
    return platform::ChildProcess::start(spec);
  }

  std::filesystem::path installDir;
  std::filesystem::path program;
};

TEST_F(UpdateHandOver, RunningProgramIsReplacedAndTheNewBuildStarts) {
  auto running = startOldProgram();
  ASSERT_TRUE(running) << running.error().message;
  auto& old = *running.value();

  api::UpdaterConfig config = updaterConfig();
  config.runningProgram = api::RunningProgram{.processId = old.pid(), .executable = program};
  config.startScript = nullptr;  // the system's own detached start
  // The client's quit: its window closes and the process ends.
  config.finishInstall = [this] {
    ++installsFinished;
    writeFile(installDir / "stop", "");
  };
  api::Updater realUpdater(*api, std::move(config));

  offer({{"content_text", kNewProgram}});
  realUpdater.startUpdate(latest());
  joinTasks();
  api::UpdateFields fields = realUpdater.state().read();
  ASSERT_FALSE(fields.failed) << fields.message;
  EXPECT_EQ(fields.message, "正在重启并完成安装…");
  EXPECT_EQ(installsFinished, 1);

  old.wait();  // the old build has ended and is gone from the process table
  EXPECT_TRUE(test::waitFor([&] { return std::filesystem::exists(installDir / "marker"); }));
  EXPECT_EQ(readFile(installDir / "marker"), "new build running\n");
  EXPECT_EQ(readFile(program), kNewProgram);
  EXPECT_EQ(std::filesystem::status(program).permissions() & std::filesystem::perms::all,
            std::filesystem::perms(0755));
  EXPECT_TRUE(test::waitFor([&] { return !std::filesystem::exists(paths.updateDir / "apply_update.sh"); }));
  EXPECT_FALSE(std::filesystem::exists(home / "injected"));
  EXPECT_FALSE(std::filesystem::exists(std::filesystem::current_path() / "injected"));
}

TEST_F(UpdateHandOver, ScriptWaitsWhileTheOldProgramRuns) {
  auto running = startOldProgram();
  ASSERT_TRUE(running) << running.error().message;
  auto& old = *running.value();
  writeFile(target(), kNewProgram);

  api::UpdaterConfig config = updaterConfig();
  config.runningProgram = api::RunningProgram{.processId = old.pid(), .executable = program};
  config.startScript = nullptr;
  api::Updater realUpdater(*api, std::move(config));
  ASSERT_TRUE(realUpdater.applyUpdate(target()));

  // Two of the script's polls pass while the old build still runs: nothing may change under it.
  std::this_thread::sleep_for(std::chrono::milliseconds(2'500));
  EXPECT_EQ(readFile(program), kOldProgram);
  EXPECT_FALSE(std::filesystem::exists(installDir / "marker"));

  writeFile(installDir / "stop", "");
  old.wait();
  EXPECT_TRUE(test::waitFor([&] { return std::filesystem::exists(installDir / "marker"); }));
  EXPECT_EQ(readFile(program), kNewProgram);
}

}  // namespace
}  // namespace kv::test
