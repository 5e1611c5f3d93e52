// The version query and the download of a new build against the reference panel: totals,
// progress, digests, reuse, and each way a download can fail.
#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include <atomic>
#include <thread>

#include "update_fixture.h"

namespace kv::test {
namespace {

using ::testing::StartsWith;
using nlohmann::json;

// A token in the store must not go out with the version query, which carries only this build's
// code 62 and the platform.
TEST_F(UpdateTest, VersionQueryNamesThisBuildAndSystemWithoutTheToken) {
  store->update([](StoreData& data) { data.AccessToken = "secret-token"; });
  offer();
  api::VersionInfo info = latest();
  EXPECT_EQ(info.VersionCode, 63);
  EXPECT_EQ(info.VersionName, "2.1.8");
  json requests = panel().requests("/app/version");
  ASSERT_EQ(requests.size(), 1U);
  EXPECT_EQ(requests[0]["method"], "GET");
  EXPECT_EQ(requests[0]["query"], "?version_code=62&platform=linux");
  EXPECT_FALSE(requests[0]["headers"].contains("authorization"));
}

TEST_F(UpdateTest, EmptyAndNullAnswersMeanNoVersion) {
  // The panel answers a missing version either as JSON null or as an empty body; both must parse
  // as success with no version, not as an error.
  for (const char* body : {"null", "empty"}) {
    panel().control("POST", "/settings", {{"version_none_body", body}});
    auto answer = api::apiCheckVersion(*api);
    ASSERT_TRUE(answer) << body << ": " << answer.error().message;
    EXPECT_FALSE(answer.value()) << body;
  }
}

TEST_F(UpdateTest, CheckUpdateHonoursTheSkippedVersion) {
  offer();
  store->update([](StoreData& data) { data.IgnoredVersion = 63; });
  // The third argument is force: without it the ignored build 63 gives an empty result, and with
  // it the build is returned.
  auto plain = api::checkUpdate(*api, *store, false);
  ASSERT_TRUE(plain);
  EXPECT_FALSE(plain.value());
  auto forced = api::checkUpdate(*api, *store, true);
  ASSERT_TRUE(forced);
  ASSERT_TRUE(forced.value());
  EXPECT_EQ(forced.value()->VersionCode, 63);
}

// One way of sizing the download; expectFileSize says whether total must equal the descriptor's
// fileSize rather than the served size.
struct TotalCase {
  const char* name;
  bool announceLength;
  std::int64_t fileSize;  // the descriptor's, standing in when no length is announced
  bool expectFileSize;
};

// Lets gtest print a case by its name.
void PrintTo(const TotalCase& c, std::ostream* out) { *out << c.name; }

class UpdateTotal : public UpdateTest, public ::testing::WithParamInterface<TotalCase> {};

TEST_P(UpdateTotal, ComesFromTheAnnouncedLengthElseFromFileSize) {
  const TotalCase& c = GetParam();
  // 300000 bytes are served while file_size is set to a different number (123 or 777777), so the
  // test can tell which one became the total.
  json served = offer({{"size", 300'000}, {"file_size", c.fileSize}});
  // This rule drops the announced length for the download path.
  if (!c.announceLength) panel().addRule({{"path", downloadPath()}, {"no_length", true}});
  auto result = updater().downloadFile(latest());
  ASSERT_TRUE(result) << result.error().message;
  api::UpdateFields fields = updater().state().read();
  // Announced: total is the 300000 from the length, and file_size 123 is ignored; unannounced:
  // total is 777777 although 300000 bytes arrive, and percent is still 100 after success.
  EXPECT_EQ(fields.total, c.expectFileSize ? c.fileSize : served["size"].get<std::int64_t>());
  EXPECT_EQ(fields.downloaded, 300'000);
  EXPECT_EQ(fields.percent, 100);
  EXPECT_EQ(api::fileSHA256(target()), served["sha256"]);
  // A finished download leaves only the target, no part beside it.
  EXPECT_FALSE(std::filesystem::exists(part()));
}

// The name generator turns each case's name into the test's suffix.
INSTANTIATE_TEST_SUITE_P(Cases, UpdateTotal,
                         ::testing::Values(TotalCase{"announced", true, 123, false},
                                           TotalCase{"unannounced", false, 777'777, true}),
                         [](const ::testing::TestParamInfo<TotalCase>& param) { return std::string(param.param.name); });

// Watches the record while a paced download runs, as the page's dialog does.
struct ProgressSeen {
  std::vector<int> percents;  // while bytes were coming in
  std::int64_t mostDownloaded = 0;
};

// Polls the state every 5 ms on a second thread while work runs on the calling thread, keeping
// samples only once bytes have arrived; over is set after work returns, so the last sample can
// fall after completion; seen is read only after the join.
ProgressSeen watchWhile(api::UpdateState& state, const std::function<void()>& work) {
  ProgressSeen seen;
  std::atomic<bool> over{false};
  std::thread watcher([&] {
    while (!over) {
      api::UpdateFields fields = state.read();
      if (fields.downloaded > 0) {
        seen.percents.push_back(fields.percent);
        seen.mostDownloaded = std::max(seen.mostDownloaded, fields.downloaded);
      }
      std::this_thread::sleep_for(std::chrono::milliseconds(5));
    }
  });
  work();
  over = true;
  watcher.join();
  return seen;
}

TEST_F(UpdateTest, WithoutAnyTotalThePercentStaysZeroUntilTheEnd) {
  // 200000 bytes with file_size 0 and no announced length leave no total at all; at 400000 bytes
  // per second the transfer takes about half a second, long enough for several samples.
  offer({{"size", 200'000}, {"file_size", 0}});
  panel().addRule({{"path", downloadPath()}, {"no_length", true}, {"throttle_bps", 400'000}});
  api::VersionInfo info = latest();
  Result<std::filesystem::path> result = makeError("not run");
  // result starts as an error so work that never assigned it fails the assertion.
  ProgressSeen seen = watchWhile(updater().state(), [&] { result = updater().downloadFile(info); });
  ASSERT_TRUE(result) << result.error().message;
  EXPECT_GT(seen.mostDownloaded, 0) << "progress steps were taken";
  ASSERT_FALSE(seen.percents.empty());
  // The watcher may have caught the final step.
  while (!seen.percents.empty() && seen.percents.back() == 100) seen.percents.pop_back();
  for (int percent : seen.percents) EXPECT_EQ(percent, 0);
  EXPECT_EQ(updater().state().read().percent, 100);
  // With no total known, total is still 0 after success.
  EXPECT_EQ(updater().state().read().total, 0);
}

TEST_F(UpdateTest, ProgressClimbsWithAnAnnouncedLength) {
  offer({{"size", 200'000}});
  panel().addRule({{"path", downloadPath()}, {"throttle_bps", 400'000}});
  api::VersionInfo info = latest();
  Result<std::filesystem::path> result = makeError("not run");
  ProgressSeen seen = watchWhile(updater().state(), [&] { result = updater().downloadFile(info); });
  ASSERT_TRUE(result) << result.error().message;
  // With an announced length at least one sample lies strictly between 0 and 100.
  EXPECT_TRUE(std::any_of(seen.percents.begin(), seen.percents.end(), [](int p) { return p > 0 && p < 100; }));
  EXPECT_THAT(updater().state().read().message, StartsWith("已下载 "));
}

TEST_F(UpdateTest, WrongDigestLeavesNeitherPartNorBuild) {
  // Sixty-four zeros is a well-formed digest that cannot match the served content.
  offer({{"sha256", std::string(64, '0')}});
  auto result = updater().downloadFile(latest());
  ASSERT_FALSE(result);
  EXPECT_EQ(result.error().message, "安装包校验失败（SHA-256 不匹配）");
  EXPECT_FALSE(std::filesystem::exists(part()));
  EXPECT_FALSE(std::filesystem::exists(target()));
}

TEST_F(UpdateTest, CapitalLetterDigestMatches) {
  json served = offer();
  // The second offer serves the same content with its digest in capitals, so the comparison must
  // ignore case.
  offer({{"sha256", upper(served["sha256"].get<std::string>())}});
  auto result = updater().downloadFile(latest());
  ASSERT_TRUE(result) << result.error().message;
  EXPECT_EQ(api::fileSHA256(target()), served["sha256"]);
}

TEST_F(UpdateTest, VerifiedDownloadIsReusedWithoutTheNetwork) {
  offer();
  api::VersionInfo info = latest();
  ASSERT_TRUE(updater().downloadFile(info));
  // Records are cleared and both listeners taken down, so any network use would fail or show up as
  // a request.
  panel().control("POST", "/records/clear");
  panel().listener("both", "down");
  // Percent is set to 7 to show whether reusing the file touches the progress.
  updater().state().set([](api::UpdateFields& fields) { fields.percent = 7; });
  auto again = updater().downloadFile(info);
  ASSERT_TRUE(again) << again.error().message;
  EXPECT_EQ(again.value(), target());
  // The verified file is returned as is, and percent stays at 7.
  EXPECT_EQ(updater().state().read().percent, 7);
  EXPECT_TRUE(panel().requests(downloadPath()).empty());
}

TEST_F(UpdateTest, LaterAttemptEmptiesALeftoverPart) {
  json served = offer();
  // A 2000000-byte leftover part of junk must be emptied first; the matching digest shows none of
  // it was kept.
  writeFile(part(), std::string(2'000'000, 'x'));
  ASSERT_TRUE(updater().downloadFile(latest()));
  EXPECT_EQ(api::fileSHA256(target()), served["sha256"]);
}

TEST_F(UpdateTest, AnswerOtherThan200FailsWithItsStatus) {
  // A path on the panel's origin that the panel does not serve, so the answer is 404.
  offer({{"download_url", panel().primary().substr(0, panel().primary().find("/api/v1")) + "/downloads/client/linux/nothing"}});
  auto result = updater().downloadFile(latest());
  ASSERT_FALSE(result);
  EXPECT_EQ(result.error().message, "下载失败：HTTP 404");
  EXPECT_FALSE(std::filesystem::exists(part()));
}

TEST_F(UpdateTest, NoAnswerFailsWithTheTransportError) {
  // Nothing listens at this address, so there is no HTTP status, only a transport error behind the
  // failure prefix.
  offer({{"download_url", "https://127.0.0.1:1/downloads/client/linux/KelvoraVPN-63"}});
  auto result = updater().downloadFile(latest());
  ASSERT_FALSE(result);
  EXPECT_THAT(result.error().message, StartsWith("下载失败："));
  EXPECT_THAT(result.error().message, ::testing::Not(StartsWith("下载失败：HTTP")));
}

TEST_F(UpdateTest, BrokenTransferKeepsThePart) {
  offer({{"size", 300'000}});
  // The transfer of 300000 bytes is cut after 100000; the error carries the interruption prefix
  // plus a reason, and the part is kept.
  panel().addRule({{"path", downloadPath()}, {"truncate_after", 100'000}});
  auto result = updater().downloadFile(latest());
  ASSERT_FALSE(result);
  EXPECT_THAT(result.error().message, StartsWith("下载中断："));
  EXPECT_GT(result.error().message.size(), std::string("下载中断：").size());
  EXPECT_TRUE(std::filesystem::exists(part()));
  EXPECT_FALSE(std::filesystem::exists(target()));
}

TEST_F(UpdateTest, TaskRecordsTheDownloadFailure) {
  offer({{"sha256", std::string(64, 'a')}});
  // The download runs as a queued task; a digest that cannot match leaves failed true, done false,
  // its message, and no script start or install.
  updater().startUpdate(latest());
  joinTasks();
  api::UpdateFields fields = updater().state().read();
  EXPECT_FALSE(fields.running);
  EXPECT_TRUE(fields.failed);
  EXPECT_FALSE(fields.done);
  EXPECT_EQ(fields.message, "安装包校验失败（SHA-256 不匹配）");
  EXPECT_TRUE(startedScripts.empty());
  EXPECT_EQ(installsFinished, 0);
}

}  // namespace
}  // namespace kv::test
