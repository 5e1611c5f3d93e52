/*
 * Integration tests of core provisioning. ensureCore downloads the core pack from a list of URLs
 * served by a test Panel, checks it against a pinned SHA-256, unpacks it into a version folder
 * under coreDir, and reports progress and outcome through CoreStatus and the process log;
 * initCorePaths prepares a CoreManager's paths and ends stale cores. The Provisioning fixture
 * builds ProvisionSettings that point at its own TempDir, fast clock and status, and Panel rules
 * bend the download for one request or for all. The last test races two preparations against
 * programs started from other threads and checks that no core file leaks into them.
 */
#include <gmock/gmock.h>
#include <gtest/gtest.h>
#include <sys/stat.h>
#include <zip.h>

#include <atomic>
#include <mutex>
#include <thread>

#include "../../support/fake_clocks.h"
#include "../../support/zip_archive.h"
#include "core/core_manager.h"
#include "core/provision.h"
#include "app/deployment.h"
#include "core_fixture.h"
#include "kv/profile.h"
#include "panel.h"
#include "platform/command.h"
#include "store/log.h"
#include "text/sha256.h"

namespace kv::core {
namespace {

namespace fs = std::filesystem;
using ::testing::HasSubstr;
using ::testing::StartsWith;

using test::makeZip;

class Provisioning : public ::testing::Test {
 protected:
  // The digest defaults to the build's pinned pack digest; tests that serve a hand-made archive
  // pass that archive's own SHA-256. clock and status point into the fixture, so the settings must
  // not outlive it.
  ProvisionSettings settingsFor(std::vector<std::string> urls, std::string digest = app::pinnedCorePackSha256()) {
    ProvisionSettings settings;
    settings.coreDir = dir / "core";
    settings.urls = std::move(urls);
    settings.pinnedSha256 = std::move(digest);
    settings.caPem = std::string(profile::kPrivateCaPem);
    settings.clock = &clock;
    settings.status = &status;
    return settings;
  }

  std::string clientLog() const { return test::readFile(processLog().path()); }

  test::TempDir dir;
  test::FastClock clock{100};
  CoreStatus status;
};

TEST_F(Provisioning, FirstRunDownloadsVerifiesAndUnpacksTheSecondUsesTheCache) {
  const std::string pack = test::readFile(KV_COREPACK_ZIP);
  ASSERT_EQ(app::pinnedCorePackSha256(), text::sha256Hex(pack)) << "the build pins the pack it made";
  test::Panel panel(KV_COREPACK_ZIP);
  auto settings = settingsFor({panel.packUrl()});
  auto exe = ensureCore(settings);
  ASSERT_TRUE(exe) << exe.error().message;
  // The version folder is named by the first 16 hex digits of the pinned digest.
  const fs::path folder = dir / "core" / app::pinnedCorePackSha256().substr(0, 16);
  EXPECT_EQ(exe.value(), folder / "xray");
  struct stat info {};
  ASSERT_EQ(::stat(exe.value().c_str(), &info), 0);
  // The unpacked executable must be runnable: rwx for the owner, rx for group and others.
  EXPECT_EQ(info.st_mode & 0777, 0755u);
  auto snapshot = status.snapshot();
  EXPECT_TRUE(snapshot.ready);
  EXPECT_FALSE(snapshot.busy);
  EXPECT_EQ(snapshot.message, "内核已就绪");
  EXPECT_THAT(clientLog(), HasSubstr("开始下载内核组件 " + panel.packUrl()));
  EXPECT_THAT(clientLog(), HasSubstr("，校验通过"));
  EXPECT_THAT(clientLog(), HasSubstr("内核组件下载完成并校验通过: " + folder.string()));

  // With the panel stopped, the second call can only succeed from the cache.
  panel.stop();
  test::writeFile(folder / "geoip.dat", "altered");  // present is enough; not checked again
  // A new status object shows that the cache path reports readiness itself instead of relying on
  // what the first run left.
  CoreStatus fresh;
  settings.status = &fresh;
  auto cached = ensureCore(settings);
  ASSERT_TRUE(cached) << cached.error().message;
  EXPECT_TRUE(fresh.snapshot().ready);
  EXPECT_THAT(clientLog(), HasSubstr("内核组件已就绪（本地缓存）"));
}

TEST_F(Provisioning, ADigestMismatchMovesToTheNextAddress) {
  test::Panel panel(KV_COREPACK_ZIP);
  // times:1 applies the rule to the first request only, so the first URL gets a wrong body and the
  // second gets the real pack.
  panel.rule(R"({"path":"/downloads/core-linux.zip","status":200,"body":"not the pack","times":1})");
  auto exe = ensureCore(settingsFor({panel.packUrl(), panel.packUrl()}));
  ASSERT_TRUE(exe) << exe.error().message;
  // The log quotes the first 16 hex digits of the digest actually received, followed by an
  // ellipsis.
  EXPECT_THAT(clientLog(), HasSubstr("内核组件下载失败（" + panel.packUrl() + "）：内核组件校验失败（" +
                                         text::sha256Hex("not the pack").substr(0, 16) + "…）"));
}

TEST_F(Provisioning, WhenEveryAddressFailsTheLastErrorMarksTheStatusFailed) {
  test::Panel panel(KV_COREPACK_ZIP);
  panel.rule(R"({"path":"/downloads/core-linux.zip","status":503,"body":"busy"})");
  // Nothing listens on this free port, so the first URL fails at connect; the panel answers 503 to
  // every request, and that last error is the one ensureCore returns and the status keeps.
  const std::string refused = "https://127.0.0.1:" + std::to_string(freePort()) + "/downloads/core-linux.zip";
  auto exe = ensureCore(settingsFor({refused, panel.packUrl()}));
  ASSERT_FALSE(exe);
  EXPECT_EQ(exe.error().message, "下载内核组件失败：HTTP 503");
  auto snapshot = status.snapshot();
  EXPECT_FALSE(snapshot.ready);
  EXPECT_FALSE(snapshot.busy);
  EXPECT_EQ(snapshot.message, "内核组件准备失败");
  EXPECT_EQ(snapshot.error, "下载内核组件失败：HTTP 503");
  EXPECT_THAT(clientLog(), HasSubstr("内核组件下载失败（" + refused + "）：下载内核组件失败："));

  // An empty URL list fails before any download, with its own message.
  auto none = ensureCore(settingsFor({}));
  ASSERT_FALSE(none);
  EXPECT_EQ(none.error().message, "没有可用的内核组件下载地址");
}

TEST_F(Provisioning, ABodyThatBreaksOffIsReportedAsInterrupted) {
  test::Panel panel(KV_COREPACK_ZIP);
  // The body breaks off after 100000 bytes, which downloadCorePackFrom must report as an
  // interruption.
  panel.rule(R"({"path":"/downloads/core-linux.zip","truncate_after":100000})");
  auto pack = downloadCorePackFrom(panel.packUrl(), settingsFor({}));
  ASSERT_FALSE(pack);
  EXPECT_THAT(pack.error().message, StartsWith("下载内核组件中断："));
}

TEST_F(Provisioning, ProgressShowsTheTotalOnlyWhenTheAnswerGivesALength) {
  test::Panel panel(KV_COREPACK_ZIP);
  // Paced so that several progress reports fall due on the fast clock.
  auto progressOf = [&](const std::string& rule) {
    panel.rule(rule);
    std::vector<std::string> seen;
    std::atomic<bool> done{false};
    // Samples the status every millisecond and keeps only changes, so seen lists the distinct
    // progress messages in order.
    std::thread watcher([&] {
      while (!done) {
        auto message = status.snapshot().message;
        if (message.starts_with("正在下载内核组件 ") && (seen.empty() || seen.back() != message)) seen.push_back(message);
        std::this_thread::sleep_for(std::chrono::milliseconds(1));
      }
    });
    auto pack = downloadCorePackFrom(panel.packUrl(), settingsFor({}));
    done = true;
    watcher.join();
    EXPECT_TRUE(pack) << pack.error().message;
    return seen;
  };
  // Without a length the message can only show the amount so far; with one, the second run expects
  // the total in MB after a slash.
  auto withoutLength = progressOf(R"({"path":"/downloads/core-linux.zip","throttle_bps":4000000,"no_length":true,"times":1})");
  ASSERT_FALSE(withoutLength.empty());
  EXPECT_THAT(withoutLength.back(), ::testing::MatchesRegex("正在下载内核组件 [0-9.]+ [KM]?B"));
  auto withLength = progressOf(R"({"path":"/downloads/core-linux.zip","throttle_bps":4000000,"times":1})");
  ASSERT_FALSE(withLength.empty());
  EXPECT_THAT(withLength.back(), ::testing::MatchesRegex("正在下载内核组件 [0-9.]+ [KM]?B / [0-9.]+ MB"));
}

TEST_F(Provisioning, AnArchiveWithASubfolderUnpacksFlat) {
  const std::string archive = makeZip({{"core-linux/xray", "#!/bin/sh\n"},
                                       {"core-linux/geoip.dat", "ip"},
                                       {"core-linux/geosite.dat", "site"}});
  test::writeFile(dir / "nested.zip", archive);
  test::Panel panel(dir / "nested.zip");
  // The digest of the hand-made archive, which is what the check must match here.
  auto settings = settingsFor({panel.packUrl()}, text::sha256Hex(archive));
  auto exe = ensureCore(settings);
  ASSERT_TRUE(exe) << exe.error().message;
  // versionFolder derives the same folder from the settings, and the subfolder's files must land
  // directly in it.
  EXPECT_EQ(test::readFile(versionFolder(settings) / "geosite.dat"), "site");
  EXPECT_FALSE(fs::exists(versionFolder(settings) / "core-linux"));
}

TEST_F(Provisioning, AnArchiveWithoutAPackFileIsIncomplete) {
  // This archive has no geosite.dat, so unpacking ends with the incomplete error, which the status
  // also keeps.
  const std::string archive = makeZip({{"xray", "#!/bin/sh\n"}, {"geoip.dat", "ip"}});
  test::writeFile(dir / "partial.zip", archive);
  test::Panel panel(dir / "partial.zip");
  auto exe = ensureCore(settingsFor({panel.packUrl()}, text::sha256Hex(archive)));
  ASSERT_FALSE(exe);
  EXPECT_EQ(exe.error().message, "内核组件解压后不完整");
  EXPECT_EQ(status.snapshot().error, "内核组件解压后不完整");
}

TEST_F(Provisioning, StaleCoresAreEndedOnlyInsideTheCoreFolder) {
  auto settings = settingsFor({});
  const fs::path folder = versionFolder(settings);
  const fs::path elsewhere = dir / "core-old";  // a sibling whose name starts the same
  // Both folders get the test core as xray plus the two data files, so the only difference between
  // them is their place.
  for (const auto& place : {folder, elsewhere}) {
    fs::create_directories(place);
    fs::copy_file(KV_TESTCORE_PATH, place / "xray");
    test::writeFile(place / "geoip.dat", "ip");
    test::writeFile(place / "geosite.dat", "site");
  }
  test::writeFile(dir / "run.json", test::coreConfig(0, 0));
  auto start = [&](const fs::path& exe) {
    auto child = platform::ChildProcess::start(platform::ChildSpec{exe, {"run", "-c", (dir / "run.json").string()}, {}, false, {}});
    EXPECT_TRUE(child);
    return std::move(child).value();
  };
  // Both processes run the xray of their folder; only the one under coreDir is expected to be
  // ended.
  auto stale = start(folder / "xray");
  auto foreign = start(elsewhere / "xray");

  CoreManager manager(clock, dir / "core", dir.path());
  auto prepared = initCorePaths(settings, manager);
  ASSERT_TRUE(prepared) << prepared.error().message;
  // The ending is awaited, while the process outside the folder must still be alive right
  // afterwards.
  EXPECT_TRUE(test::waitFor([&] { return !stale->running(); }));
  EXPECT_TRUE(foreign->running());
  EXPECT_THAT(clientLog(), HasSubstr("清理残留内核进程 pid=" + std::to_string(stale->pid())));
  // initCorePaths also points the manager at the version folder's xray.
  EXPECT_EQ(manager.exePath(), folder / "xray");
}

// Fresh first starts, as on a new installation: the start-up preparation and a connect's own
// preparation meet over an empty core folder, then the core is started, while other threads
// keep starting programs that list the files they were handed. A core file open for writing
// that a program inherits keeps the core from running ("Text file busy"); a start may not run
// the core from a folder still being unpacked either.
TEST_F(Provisioning, FreshFirstStartsWhileOtherProgramsStartFindTheCoreWhole) {
  test::Panel panel(KV_COREPACK_ZIP);
  test::TempDir listings;
  std::atomic<bool> others{true};
  std::mutex handedMutex;
  std::vector<std::string> handed;  // files of the core folders some program was handed
  auto note = [&](const std::string& listing) {
    for (const auto& file : test::splitLines(listing)) {
      // Only files under the test's TempDir count, so the shell's own descriptors and unrelated
      // files are ignored.
      if (file.find(dir.path().string()) == std::string::npos) continue;
      std::lock_guard lock(handedMutex);
      handed.push_back(file);
    }
  };
  // Run by sh, $$ is that shell's pid, so the loop prints the target of every descriptor the shell
  // inherited.
  const std::string listHandles = "for f in /proc/$$/fd/*; do readlink \"$f\"; done";
  std::vector<std::thread> starters;
  // One thread starts shells through runCapture and the other through ChildProcess with output to
  // a file, so both ways of starting programs are checked against the core folders.
  starters.emplace_back([&] {
    while (others) note(platform::runCapture("sh", {"-c", listHandles}).output);
  });
  starters.emplace_back([&] {
    for (int n = 0; others; ++n) {
      const fs::path out = listings / std::to_string(n);
      auto child = platform::ChildProcess::start(platform::ChildSpec{"/bin/sh", {"-c", listHandles}, {}, false, out});
      // A failed start is tried again on the next pass, and nothing is noted for it.
      if (!child) continue;
      child.value()->wait();
      note(test::readFile(out));
    }
  });

  constexpr int kFreshStarts = 10;
  std::vector<std::string> failures;
  for (int round = 0; round < kFreshStarts; ++round) {
    auto settings = settingsFor({panel.packUrl()});
    // Each round gets its own empty core folder, so every round is a first start that must
    // download and unpack.
    settings.coreDir = dir / ("core-" + std::to_string(round));
    CoreManager manager(realClock(), settings.coreDir, dir.path());
    Result<void> atStartUp;
    // The start-up preparation races the connect path's preparation over the same settings and
    // manager.
    std::thread startUp([&] { atStartUp = initCorePaths(settings, manager); });
    auto prepared = initCorePaths(settings, manager);
    // Start runs only if this thread's preparation succeeded; otherwise that error becomes the
    // round's connect failure.
    auto started = prepared ? manager.Start(test::coreConfig(0, 0)) : Result<void>(prepared.error());
    startUp.join();
    if (!atStartUp) failures.push_back("round " + std::to_string(round) + " start-up: " + atStartUp.error().message);
    if (!started) failures.push_back("round " + std::to_string(round) + " connect: " + started.error().message);
    manager.Stop();
  }
  // The starters stop only after all rounds, so they overlap every preparation and start.
  others = false;
  for (auto& starter : starters) starter.join();
  EXPECT_THAT(failures, ::testing::IsEmpty());
  // Any core-folder file found among a child's inherited descriptors fails the test.
  EXPECT_THAT(handed, ::testing::IsEmpty());
}

}  // namespace
}  // namespace kv::core
