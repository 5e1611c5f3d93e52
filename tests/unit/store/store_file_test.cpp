#include <gtest/gtest.h>
#include <sys/wait.h>
#include <unistd.h>

#include <algorithm>
#include <functional>
#include <thread>
#include <vector>

#include "../../support/fake_sealer.h"
#include "../../support/temp_dir.h"
#include "store/log.h"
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

// Points the process log at another file while it lives.
class LogMovedTo {
 public:
  explicit LogMovedTo(const std::filesystem::path& path) : before_(processLog().path()) { processLog().moveTo(path); }
  ~LogMovedTo() { processLog().moveTo(before_); }
  LogMovedTo(const LogMovedTo&) = delete;
  LogMovedTo& operator=(const LogMovedTo&) = delete;

 private:
  std::filesystem::path before_;
};

class StoreFileTest : public ::testing::Test {
 protected:
  TempDir home;
  DataPaths paths = pathsUnder(home.path());
  FakeSealer sealer;

  void SetUp() override { std::filesystem::create_directories(paths.dataDir); }
  std::unique_ptr<Store> load() { return loadStore(paths, sealer); }
  static std::string logText() { return readFile(processLog().path()); }
  std::vector<std::filesystem::path> damagedCopies() const {
    std::vector<std::filesystem::path> copies;
    for (const auto& entry : std::filesystem::directory_iterator(paths.dataDir)) {
      if (entry.path().filename().string().starts_with("config.json.damaged-")) copies.push_back(entry.path());
    }
    std::sort(copies.begin(), copies.end());
    return copies;
  }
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

// A file that cannot be decoded is kept byte for byte beside config.json before the
// migration save replaces it, and the log names the copy.
TEST_F(StoreFileTest, DamagedFileLoadsDefaultsAndKeepsTheOriginalBytes) {
  struct Case {
    const char* name;
    std::string bytes;
  };
  for (const Case& c : {Case{"truncated", "{\"username\": \"amy\","}, Case{"another JSON type", "[1,2]"},
                        Case{"null", "null"}, Case{"binary", std::string("\xff\xfe\0\x01", 4)}}) {
    SCOPED_TRACE(c.name);
    std::filesystem::remove_all(paths.dataDir);
    std::filesystem::create_directories(paths.dataDir);
    writeFile(paths.storePath, c.bytes);
    StoreData d = load()->read();
    EXPECT_EQ(d.Username, "");
    EXPECT_EQ(d.RouteMode, 3);
    EXPECT_EQ(d.RulesVersion, 3);
    EXPECT_EQ(readFile(paths.storePath), kFreshFile);
    std::vector<std::filesystem::path> copies = damagedCopies();
    ASSERT_EQ(copies.size(), 1u);
    EXPECT_EQ(readFile(copies[0]), c.bytes);
    EXPECT_NE(logText().find("config.json 已损坏，原内容已另存为 " + copies[0].string()), std::string::npos)
        << logText();
  }
}

TEST_F(StoreFileTest, AnEmptyFileIsTakenAsFresh) {
  writeFile(paths.storePath, "");
  EXPECT_EQ(load()->read().RouteMode, 3);
  EXPECT_EQ(readFile(paths.storePath), kFreshFile);
  EXPECT_TRUE(damagedCopies().empty());
}

TEST_F(StoreFileTest, OnlyTheNewestDamagedCopiesAreKept) {
  for (int i = 0; i < 5; ++i) {
    writeFile(paths.storePath.string() + ".damaged-2020-01-0" + std::to_string(i + 1) + "-00.00.00", "old");
  }
  writeFile(paths.storePath, "{");
  load();
  auto copies = damagedCopies();
  ASSERT_EQ(copies.size(), kDamagedCopiesKept);
  EXPECT_EQ(readFile(copies.back()), "{");  // the one made now
}

// A folder where the file belongs: a log line and a normal run on defaults, never a crash.
TEST_F(StoreFileTest, AFolderInPlaceOfTheFileIsLoggedAndTheRunGoesOn) {
  std::filesystem::create_directories(paths.storePath / "inside");
  auto store = load();
  EXPECT_EQ(store->read().RouteMode, 3);
  store->update([](StoreData& d) { d.Username = "changed"; });
  store->save();
  EXPECT_TRUE(std::filesystem::exists(paths.storePath / "inside"));
  EXPECT_FALSE(std::filesystem::exists(paths.storePath.string() + ".tmp"));
  EXPECT_NE(logText().find("读取 config.json 失败（Is a directory）"), std::string::npos) << logText();
}

// A file this run may not read is never replaced: its contents (sign-in, keys) are unknown.
// Root reads everything, so the load runs as an ordinary user in a child process.
TEST_F(StoreFileTest, AFileThatMayNotBeReadIsLeftAsItIs) {
  const std::string original = R"({"username":"amy","rules_version":3})";
  writeFile(paths.storePath, original);
  std::filesystem::permissions(paths.storePath, std::filesystem::perms::none);
  // The user below writes the log as well, so for this case the log lies in the case's own data
  // folder under the system's temporary folder: the usual test home is inside the build folder,
  // which that user cannot reach when the checkout is in a folder only root may enter.
  LogMovedTo logHere(paths.logPath);
  std::filesystem::permissions(paths.dataDir, std::filesystem::perms::all);
  auto loadAsUser = [&] {
    auto store = load();
    store->update([](StoreData& d) { d.Username = "changed"; });
    store->save();
    return store->read().RouteMode == 3 && store->read().Username == "changed";
  };
  bool ranOnDefaults = false;
  if (::geteuid() == 0) {
    pid_t child = ::fork();
    ASSERT_GE(child, 0);
    if (child == 0) {
      constexpr uid_t kNobody = 65534;
      if (::setgid(kNobody) != 0 || ::setuid(kNobody) != 0) ::_exit(2);
      ::_exit(loadAsUser() ? 0 : 1);
    }
    int status = 0;
    ASSERT_EQ(::waitpid(child, &status, 0), child);
    ranOnDefaults = WIFEXITED(status) && WEXITSTATUS(status) == 0;
  } else {
    ranOnDefaults = loadAsUser();
  }
  EXPECT_TRUE(ranOnDefaults);
  EXPECT_EQ(readFile(paths.storePath), original);
  EXPECT_FALSE(std::filesystem::exists(paths.storePath.string() + ".tmp"));
  EXPECT_NE(logText().find("无法读取 config.json（Permission denied），原文件保持不动"), std::string::npos) << logText();
}

TEST_F(StoreFileTest, AFailedSaveIsLoggedOnceAndLeavesNoTemporaryFile) {
  auto store = load();
  std::string before = readFile(paths.storePath);
  // The rename fails when a folder stands where the file goes.
  std::filesystem::remove(paths.storePath);
  std::filesystem::create_directories(paths.storePath / "inside");
  store->update([](StoreData& d) { d.Username = "changed"; });
  store->save();
  store->save();
  EXPECT_FALSE(std::filesystem::exists(paths.storePath.string() + ".tmp"));
  std::string log = logText();
  auto first = log.find("保存 config.json 失败：rename ");
  ASSERT_NE(first, std::string::npos) << log;
  EXPECT_EQ(log.find("保存 config.json 失败：", first + 1), std::string::npos) << log;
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
