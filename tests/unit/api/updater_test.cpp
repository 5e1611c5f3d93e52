// The update task without a network: one task at a time, the checks made before any download,
// reuse of a verified build, and what the record says after each way the hand-over can go.
#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include <cctype>
#include <functional>
#include <memory>
#include <vector>

#include "../../support/fake_clocks.h"
#include "../../support/fake_sealer.h"
#include "../../support/temp_dir.h"
#include "api/update.h"
#include "api/update_script.h"
#include "store/paths.h"

namespace kv::test {
namespace {


// Nothing listens here; a request that is made anyway fails with a different message.
constexpr const char* kUnreachable = "https://127.0.0.1:1/api/v1";
// The build body the tests write to disk as if it had already been downloaded; kBuildDigest is its
// digest.
constexpr const char* kBuild = "new build\n";
// SHA-256 of kBuild.
constexpr const char* kBuildDigest = "288765569ab03c0fbf107b0f870fb74c42fff3d4b295613911a955cf8e967492";

// The fixture wires a Store and an ApiClient whose primary and fallback bases are both
// unreachable, so no download can succeed. The Updater's side effects are all captured: started
// tasks are queued rather than run, hand-over scripts are recorded and can be made to fail, and
// finished installs are counted.
class UpdaterTest : public ::testing::Test {
 protected:
  void SetUp() override {
    std::filesystem::create_directories(paths.updateDir);
    store = std::make_unique<Store>(paths.storePath, sealer);
    api = std::make_unique<api::ApiClient>(
        *store, api::ApiConfig{.primaryBase = kUnreachable, .fallbackBase = kUnreachable, .privateCaPem = "",
                               .timeout = std::chrono::seconds(5), .clock = &clock});
    updater = std::make_unique<api::Updater>(*api, config());
  }

  // Built fresh on each call, so a test can take a copy, add an installPackage callback and build
  // its own Updater.
  api::UpdaterConfig config() {
    return api::UpdaterConfig{
        .updateDir = paths.updateDir,
        .trustedCaPem = "",
        .clock = &clock,
        .startTask = [this](const std::string& label, std::function<void()> task) {
          labels.push_back(label);
          tasks.push_back(std::move(task));
        },
        .finishInstall = [this] { ++finished; },
        .runningProgram = api::RunningProgram{.processId = 4242, .executable = home / "client"},
        .startScript = [this](const std::filesystem::path& script) -> Result<void> {
          scripts.push_back(script);
          if (!scriptError.empty()) return makeError(scriptError);
          return {};
        },
    };
  }

  // Where the updater looks for and saves build 63 on the platform the tests run on.
  std::filesystem::path target() const {
    return paths.updateDir / api::newExecutableName(api::runningUpdateSystem(), 63);
  }

  // A descriptor for build 63 of 10 bytes, the length of kBuild, whose digest matches kBuild by
  // default; tests pass an empty url or digest to make it uninstallable.
  static api::VersionInfo version(std::string url = std::string(kUnreachable) + "/build",
                                  std::string digest = kBuildDigest) {
    api::VersionInfo info;
    info.VersionName = "2.1.8";
    info.VersionCode = 63;
    info.DownloadURL = std::move(url);
    info.FileSize = 10;
    info.Sha256 = std::move(digest);
    return info;
  }

  // Moves the queue out before running it, so a task that starts another task adds to a fresh
  // queue instead of the vector being looped over; clear gives the moved-from vector a known empty
  // state.
  void runTasks() {
    auto pending = std::move(tasks);
    tasks.clear();
    for (auto& task : pending) task();
  }

  TempDir home;
  DataPaths paths = pathsUnder(home.path());
  FakeSealer sealer;
  test::FastClock clock{1000};
  std::unique_ptr<Store> store;
  std::unique_ptr<api::ApiClient> api;
  std::unique_ptr<api::Updater> updater;
  std::vector<std::string> labels;
  std::vector<std::function<void()>> tasks;
  std::vector<std::filesystem::path> scripts;
  std::string scriptError;
  int finished = 0;
};

// fileSHA256 returns lowercase hex, "abc" gives the standard SHA-256 test vector, and a missing
// file gives an empty string rather than an error.
TEST_F(UpdaterTest, FileDigestIsLowercaseHexOrEmpty) {
  writeFile(home / "abc", "abc");
  EXPECT_EQ(api::fileSHA256(home / "abc"), "ba7816bf8f01cfea414140de5dae2223b00361a396177a9cb410ff61f20015ad");
  writeFile(home / "build", kBuild);
  EXPECT_EQ(api::fileSHA256(home / "build"), kBuildDigest);
  EXPECT_EQ(api::fileSHA256(home / "missing"), "");
}

// startUpdate fills the record before its task runs: running is set, percent is zero, total is
// taken from FileSize, and the start message is shown under the one task label.
TEST_F(UpdaterTest, StartClaimsTheRecordAndStartsOneLabelledTask) {
  updater->startUpdate(version());
  ASSERT_EQ(tasks.size(), 1U);
  EXPECT_EQ(labels, std::vector<std::string>{"自动更新"});
  api::UpdateFields fields = updater->state().read();
  EXPECT_TRUE(fields.running);
  EXPECT_FALSE(fields.done);
  EXPECT_FALSE(fields.failed);
  EXPECT_EQ(fields.percent, 0);
  EXPECT_EQ(fields.total, 10);
  EXPECT_EQ(fields.message, "开始下载…");
}

// While a task runs, a second start leaves the record and the task queue untouched, even for a
// different build and size.
TEST_F(UpdaterTest, SecondStartWhileRunningChangesNothing) {
  updater->startUpdate(version());
  updater->state().set([](api::UpdateFields& fields) {
    fields.percent = 37;
    fields.downloaded = 1234;
    fields.message = "已下载 1.2 KB / 3.2 KB";
  });
  const nlohmann::json before = updater->snapshot();
  api::VersionInfo other = version();
  other.VersionCode = 70;
  other.FileSize = 999;
  updater->startUpdate(other);
  EXPECT_EQ(updater->snapshot(), before);
  EXPECT_EQ(tasks.size(), 1U);
}

// A record left failed and done by an earlier attempt is reset to a fresh start, with bytes and
// percent back to zero.
TEST_F(UpdaterTest, StartAfterAFailureResetsTheRecord) {
  updater->state().set([](api::UpdateFields& fields) {
    fields.failed = true;
    fields.done = true;
    fields.percent = 100;
    fields.downloaded = 5;
    fields.message = "下载失败：HTTP 404";
  });
  updater->startUpdate(version());
  api::UpdateFields fields = updater->state().read();
  EXPECT_TRUE(fields.running);
  EXPECT_FALSE(fields.failed);
  EXPECT_FALSE(fields.done);
  EXPECT_EQ(fields.percent, 0);
  EXPECT_EQ(fields.downloaded, 0);
  EXPECT_EQ(fields.message, "开始下载…");
}

// Calling downloadFile directly, an empty URL and an empty digest each fail with their own
// message, and nothing is written to the update directory.
TEST_F(UpdaterTest, DescriptorsThatCannotBeInstalledFailBeforeAnyDownload) {
  struct Case {
    api::VersionInfo info;
    const char* message;
  };
  for (const Case& c : {Case{version(""), "下载地址为空"}, Case{version(kUnreachable, ""), "安装包缺少校验值，已取消更新"}}) {
    auto result = updater->downloadFile(c.info);
    ASSERT_FALSE(result);
    EXPECT_EQ(result.error().message, c.message);
  }
  EXPECT_TRUE(std::filesystem::is_empty(paths.updateDir));
}

// The download fails against the unreachable host. The task ends not running, failed and not done,
// with the download-failure prefix; no script is written and no install is finished.
TEST_F(UpdaterTest, UnreachableHostFailsTheTaskWithTheDownloadMessage) {
  updater->startUpdate(version());
  runTasks();
  api::UpdateFields fields = updater->state().read();
  EXPECT_FALSE(fields.running);
  EXPECT_TRUE(fields.failed);
  EXPECT_FALSE(fields.done);
  EXPECT_THAT(fields.message, ::testing::StartsWith("下载失败："));
  EXPECT_TRUE(scripts.empty());
  EXPECT_EQ(finished, 0);
}

// A file already at the target whose digest matches is returned without a request, and the digest
// is compared regardless of case; the percent stays at 0 because a reuse reports no progress.
TEST_F(UpdaterTest, VerifiedEarlierDownloadIsReusedWithDigestInAnyCase) {
  writeFile(target(), kBuild);
  std::string upper = kBuildDigest;
  // Casting through unsigned char keeps toupper defined for every byte value.
  for (char& c : upper) c = static_cast<char>(std::toupper(static_cast<unsigned char>(c)));
  auto result = updater->downloadFile(version(std::string(kUnreachable) + "/build", upper));
  ASSERT_TRUE(result) << result.error().message;
  EXPECT_EQ(result.value(), target());
  EXPECT_EQ(updater->state().read().percent, 0) << "a reuse leaves the progress as it was";
}

// A stale file with the wrong digest is not used: the updater goes to the network and fails with
// the download-failure message.
TEST_F(UpdaterTest, WrongEarlierDownloadIsNotReused) {
  writeFile(target(), "tampered\n");
  auto result = updater->downloadFile(version());
  ASSERT_FALSE(result);
  EXPECT_THAT(result.error().message, ::testing::StartsWith("下载失败："));
}

// Reusing the verified build, the task writes the platform's hand-over script into the update
// directory, starts it, and calls finishInstall once. The record ends done at 100 percent, with
// the target as installerPath.
TEST_F(UpdaterTest, SuccessfulHandOverWritesTheScriptThenFinishesTheInstall) {
  writeFile(target(), kBuild);
  updater->startUpdate(version());
  runTasks();
  api::UpdateFields fields = updater->state().read();
  EXPECT_FALSE(fields.running);
  EXPECT_TRUE(fields.done);
  EXPECT_FALSE(fields.failed);
  EXPECT_EQ(fields.percent, 100);
  EXPECT_EQ(fields.installerPath, target().string());
  EXPECT_EQ(fields.message, "正在重启并完成安装…");
  EXPECT_EQ(finished, 1);

  const auto system = api::runningUpdateSystem();
  // Exactly one script start, naming the script file in the update directory.
  ASSERT_EQ(scripts, std::vector<std::filesystem::path>{paths.updateDir / api::handOverScriptName(system)});
  auto expected = api::handOverScript(system, {.processId = 4242,
                                               .newExecutable = target().string(),
                                               .runningExecutable = (home / "client").string()});
  ASSERT_TRUE(expected);
  // The written file must equal the script built from the configured process id 4242, the running
  // executable and the target.
  EXPECT_EQ(readFile(scripts[0]), expected.value());
}

// When the script cannot be started, the record is both done and failed, the message is the
// install-failure prefix followed by the system's text, and finishInstall is not called.
TEST_F(UpdaterTest, HandOverThatCannotStartLeavesDoneAndFailed) {
  writeFile(target(), kBuild);
  scriptError = "exec format error";
  updater->startUpdate(version());
  runTasks();
  api::UpdateFields fields = updater->state().read();
  EXPECT_FALSE(fields.running);
  EXPECT_TRUE(fields.done);
  EXPECT_TRUE(fields.failed);
  EXPECT_EQ(fields.message, "安装失败：exec format error");
  EXPECT_EQ(finished, 0);
}

// A directory at the script's path makes writing the script fail, so startScript is never reached.
TEST_F(UpdaterTest, ScriptThatCannotBeWrittenFailsTheInstall) {
  writeFile(target(), kBuild);
  std::filesystem::create_directories(paths.updateDir / api::handOverScriptName(api::runningUpdateSystem()));
  updater->startUpdate(version());
  runTasks();
  api::UpdateFields fields = updater->state().read();
  EXPECT_TRUE(fields.done);
  EXPECT_TRUE(fields.failed);
  EXPECT_THAT(fields.message, ::testing::StartsWith("安装失败："));
  EXPECT_TRUE(scripts.empty());
}

// Installed by the package manager: the verified package goes to the system's installer, no
// hand-over script replaces the program and the window stays open; a refusal is shown.
TEST_F(UpdaterTest, APackagedInstallHandsTheVerifiedDownloadToThePackageInstaller) {
  // Runs once with an installer that accepts and once with one that refuses, each time on its own
  // Updater built from a copy of the config.
  for (const std::string refusal : {"", "no package installer"}) {
    SCOPED_TRACE(refusal);
    writeFile(target(), kBuild);
    std::vector<std::filesystem::path> handed;
    api::UpdaterConfig packaged = config();
    packaged.installPackage = [&](const std::filesystem::path& package) -> Result<void> {
      handed.push_back(package);
      if (!refusal.empty()) return makeError(refusal);
      return {};
    };
    api::Updater packagedUpdater(*api, std::move(packaged));
    packagedUpdater.startUpdate(version());
    runTasks();
    ASSERT_EQ(handed.size(), 1U);
    EXPECT_EQ(handed[0], target());
    // The file handed over is the verified download, checked again by its digest.
    EXPECT_EQ(api::fileSHA256(handed[0]), kBuildDigest);
    api::UpdateFields fields = packagedUpdater.state().read();
    EXPECT_TRUE(fields.done);
    EXPECT_EQ(fields.failed, !refusal.empty());
    // On success the message is the api's package hand-over message; on refusal it is the
    // install-failure prefix followed by the refusal.
    EXPECT_EQ(fields.message, refusal.empty() ? api::kPackageHandedOverMessage : "安装失败：" + refusal);
    EXPECT_TRUE(scripts.empty());
    EXPECT_EQ(finished, 0);
  }
}

}  // namespace
}  // namespace kv::test
