#include <gtest/gtest.h>

#include <thread>
#include <vector>

#include "../../support/fake_sealer.h"
#include "../../support/temp_dir.h"
#include "store/store.h"

namespace kv {
namespace {

using test::FakeSealer;
using test::readFile;
using test::TempDir;
using test::writeFile;

constexpr const char* kFreshFile = R"({
  "access_token": "",
  "token_expires": "",
  "username": "",
  "device_key": "",
  "sign_key_pkcs8": "",
  "kx_key_pkcs8": "",
  "node_id": 0,
  "node_name": "",
  "upload_bytes": 0,
  "download_bytes": 0,
  "ignored_version": 0,
  "notice_key": "",
  "route_mode": 3,
  "route_processes": null,
  "rules_version": 3,
  "core_extracted": "",
  "proxy_saved": false,
  "saved_proxy_enable": 0,
  "saved_proxy_server": "",
  "must_change_password": false,
  "whitelisted": false
})";

class StoreFileTest : public ::testing::Test {
 protected:
  TempDir home;
  DataPaths paths = pathsUnder(home.path());
  FakeSealer sealer;

  void SetUp() override { std::filesystem::create_directories(paths.dataDir); }
  std::unique_ptr<Store> load() { return loadStore(paths, sealer); }
};

TEST_F(StoreFileTest, FirstStartWritesTheMigratedDefaultsAtOnce) {
  auto store = load();
  EXPECT_EQ(readFile(paths.storePath), kFreshFile);
  EXPECT_EQ(store->read().RouteMode, 3);
  EXPECT_FALSE(store->read().RouteProcesses.has_value());
}

TEST_F(StoreFileTest, ListsAreNullWhenNeverSetAndOneElementPerLineOtherwise) {
  StoreData data;
  data.RouteProcesses = std::vector<std::string>{};
  auto empty = encodeStoreFile(data, sealer);
  ASSERT_TRUE(empty.ok());
  EXPECT_NE(empty.value().find("\"route_processes\": [],"), std::string::npos);

  data.RouteProcesses = std::vector<std::string>{"a.exe", "b.exe"};
  auto two = encodeStoreFile(data, sealer);
  EXPECT_NE(two.value().find("\"route_processes\": [\n    \"a.exe\",\n    \"b.exe\"\n  ],"), std::string::npos);
}

TEST_F(StoreFileTest, HtmlSensitiveCharactersAreEscapedAndUnicodeIsKept) {
  StoreData data;
  data.Username = "<b>&节点";
  auto text = encodeStoreFile(data, sealer);
  EXPECT_NE(text.value().find(R"("username": "\u003cb\u003e\u0026节点")"), std::string::npos);
  EXPECT_EQ(decodeStoreFile(text.value(), sealer).Username, "<b>&节点");
}

TEST_F(StoreFileTest, EncodingSurvivesInvalidUtf8) {
  StoreData data;
  data.NodeName = std::string("bad\xff", 4);
  auto text = encodeStoreFile(data, sealer);
  ASSERT_TRUE(text.ok());
  EXPECT_EQ(decodeStoreFile(text.value(), sealer).NodeName, "bad\xEF\xBF\xBD");
}

TEST_F(StoreFileTest, ProtectedFieldsNeverReachTheFileInTheClear) {
  auto store = load();
  store->update([](StoreData& d) {
    d.AccessToken = "token-123";
    d.SignKeyPKCS8 = "-----BEGIN PRIVATE KEY-----SIGNSECRET";
    d.KxKeyPKCS8 = "-----BEGIN PRIVATE KEY-----KXSECRET";
  });
  store->save();
  std::string file = readFile(paths.storePath);
  for (const char* secret : {"token-123", "321-nekot", "SIGNSECRET", "TERCESXK", "KXSECRET", "BEGIN"}) {
    EXPECT_EQ(file.find(secret), std::string::npos) << secret;
  }
  auto reloaded = load();
  EXPECT_EQ(reloaded->read().AccessToken, "token-123");
  EXPECT_EQ(reloaded->read().SignKeyPKCS8, "-----BEGIN PRIVATE KEY-----SIGNSECRET");
  EXPECT_EQ(reloaded->read().KxKeyPKCS8, "-----BEGIN PRIVATE KEY-----KXSECRET");
}

TEST_F(StoreFileTest, PlainSecretFromAnOlderBuildIsTakenAsItStandsAndSealedNextSave) {
  writeFile(paths.storePath, R"({"access_token":"plain-token","rules_version":3})");
  auto store = load();
  EXPECT_EQ(store->read().AccessToken, "plain-token");
  EXPECT_NE(readFile(paths.storePath).find("plain-token"), std::string::npos);
  store->save();
  EXPECT_EQ(readFile(paths.storePath).find("plain-token"), std::string::npos);
  EXPECT_EQ(load()->read().AccessToken, "plain-token");
}

TEST_F(StoreFileTest, ASecretThatCannotBeSealedIsNotWrittenAtAll) {
  auto store = load();
  std::string before = readFile(paths.storePath);
  store->update([](StoreData& d) { d.AccessToken = "token"; });
  sealer.failSeal = true;
  store->save();
  EXPECT_EQ(readFile(paths.storePath), before);
}

TEST_F(StoreFileTest, MembersOfTheWrongTypeKeepTheirDefaultsAndOthersStillLoad) {
  writeFile(paths.storePath, R"({
    "username": 5, "node_id": "7", "upload_bytes": 1.5, "proxy_saved": "yes",
    "route_processes": ["a", 3], "download_bytes": 42, "node_name": "东京", "rules_version": 3,
    "unknown_key": {"x": 1}
  })");
  StoreData d = load()->read();
  EXPECT_EQ(d.Username, "");
  EXPECT_EQ(d.NodeID, 0);
  EXPECT_EQ(d.UploadBytes, 0);
  EXPECT_FALSE(d.ProxySaved);
  EXPECT_FALSE(d.RouteProcesses.has_value());
  EXPECT_EQ(d.DownloadBytes, 42);
  EXPECT_EQ(d.NodeName, "东京");
}

TEST_F(StoreFileTest, UnknownKeysDisappearAtTheNextSave) {
  writeFile(paths.storePath, R"({"rules_version":3,"legacy":"x","username":"amy"})");
  auto store = load();
  EXPECT_NE(readFile(paths.storePath).find("legacy"), std::string::npos);  // loading alone does not rewrite
  store->save();
  EXPECT_EQ(readFile(paths.storePath).find("legacy"), std::string::npos);
  EXPECT_EQ(load()->read().Username, "amy");
}

TEST_F(StoreFileTest, DamagedFileLoadsDefaults) {
  for (const char* damaged : {"{\"username\": \"amy\",", "[1,2]", "", "null", "\xff\xfe"}) {
    writeFile(paths.storePath, damaged);
    StoreData d = load()->read();
    EXPECT_EQ(d.Username, "") << damaged;
    EXPECT_EQ(d.RouteMode, 3) << damaged;
    EXPECT_EQ(d.RulesVersion, 3) << damaged;
  }
}

struct RouteModeCase {
  const char* file;
  std::int64_t loadedMode;
  bool rewrittenAtOnce;
};

void PrintTo(const RouteModeCase& c, std::ostream* out) { *out << c.file; }

class RouteModeOnLoadTest : public StoreFileTest, public ::testing::WithParamInterface<RouteModeCase> {};

TEST_P(RouteModeOnLoadTest, NormalisesAndMigrates) {
  const auto& c = GetParam();
  writeFile(paths.storePath, c.file);
  auto store = load();
  EXPECT_EQ(store->read().RouteMode, c.loadedMode);
  bool rewritten = readFile(paths.storePath) != c.file;
  EXPECT_EQ(rewritten, c.rewrittenAtOnce);
}

INSTANTIATE_TEST_SUITE_P(
    Cases, RouteModeOnLoadTest,
    ::testing::Values(RouteModeCase{R"({"rules_version":2,"route_mode":0})", 3, true},
                      RouteModeCase{R"({"rules_version":2,"route_mode":1})", 1, true},
                      RouteModeCase{R"({"rules_version":3,"route_mode":0})", 0, false},
                      RouteModeCase{R"({"rules_version":3,"route_mode":9})", 3, false},
                      RouteModeCase{R"({"rules_version":3,"route_mode":-1})", 3, false},
                      RouteModeCase{R"({"rules_version":3,"route_mode":2})", 2, false},
                      // An out-of-range mode becomes 3 first, so the migration keeps it.
                      RouteModeCase{R"({"rules_version":0,"route_mode":7})", 3, true}));

TEST_F(StoreFileTest, FailedSaveLeavesThePreviousFileIntact) {
  auto store = load();
  std::string before = readFile(paths.storePath);
  // The temporary file cannot be created when a folder stands in its place.
  std::filesystem::create_directories(paths.storePath.string() + ".tmp");
  store->update([](StoreData& d) { d.Username = "changed"; });
  store->save();
  EXPECT_EQ(readFile(paths.storePath), before);
}

TEST_F(StoreFileTest, FileIsReadableByTheUserAlone) {
  load();
  auto permissions = std::filesystem::status(paths.storePath).permissions();
  using P = std::filesystem::perms;
  EXPECT_EQ(permissions & (P::group_all | P::others_all), P::none);
}

TEST_F(StoreFileTest, ConcurrentUpdatesAndSavesLoseNothing) {
  auto store = load();
  constexpr int kThreads = 8;
  constexpr int kRounds = 200;
  std::vector<std::thread> threads;
  for (int t = 0; t < kThreads; ++t) {
    threads.emplace_back([&] {
      for (int i = 0; i < kRounds; ++i) {
        store->update([](StoreData& d) {
          d.UploadBytes += 1;
          d.DownloadBytes += 2;
        });
        if (i % 20 == 0) store->save();
      }
    });
  }
  for (auto& t : threads) t.join();
  store->save();
  StoreData reloaded = load()->read();
  EXPECT_EQ(reloaded.UploadBytes, kThreads * kRounds);
  EXPECT_EQ(reloaded.DownloadBytes, 2 * kThreads * kRounds);
}

TEST_F(StoreFileTest, ClearSessionForgetsTheSignInButKeepsTheRest) {
  auto store = load();
  store->update([](StoreData& d) {
    d.AccessToken = "t";
    d.TokenExpires = "2027-01-01";
    d.NodeName = "n";
    d.NodeID = 4;
    d.MustChangePassword = true;
    d.Username = "amy";
    d.UploadBytes = 9;
  });
  EXPECT_TRUE(store->isLoggedIn());
  store->clearSession();
  StoreData d = store->read();
  EXPECT_FALSE(store->isLoggedIn());
  EXPECT_EQ(d.AccessToken, "");
  EXPECT_EQ(d.TokenExpires, "");
  EXPECT_EQ(d.NodeName, "");
  EXPECT_EQ(d.NodeID, 0);
  EXPECT_FALSE(d.MustChangePassword);
  EXPECT_EQ(d.Username, "amy");
  EXPECT_EQ(d.UploadBytes, 9);
}

TEST_F(StoreFileTest, DeviceKeyIsMadeOnceAndSaved) {
  auto store = load();
  std::string key = store->deviceKeyValue();
  ASSERT_EQ(key.size(), 32u);
  EXPECT_EQ(key.find_first_not_of("0123456789abcdef"), std::string::npos);
  EXPECT_EQ(store->deviceKeyValue(), key);
  EXPECT_EQ(load()->read().DeviceKey, key);
}

}  // namespace
}  // namespace kv
