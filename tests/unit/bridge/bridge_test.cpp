/*
 * Checks the bridge App, which answers a page's method calls through handle(method, arguments).
 * Each reply is a compact JSON envelope holding ok and either data or error. The fixture backs App
 * with a Store in a temporary data directory and replaces the browser, desktop opener and shutdown
 * with recorders. This lets tests check what was saved and what was handed to the system.
 * CallPayload, which decodes the arguments string, is tested on its own at the end for its lenient
 * number, string and boolean reads.
 */
#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include <stdexcept>

#include "../../support/fake_sealer.h"
#include "../../support/temp_dir.h"
#include "bridge/app.h"
#include "store/log.h"
#include "store/paths.h"

namespace kv::bridge {
namespace {

using ::testing::HasSubstr;
using nlohmann::json;

class BridgeTest : public ::testing::Test {
 protected:
  test::TempDir home;
  DataPaths paths = pathsUnder(home.path());
  test::FakeSealer sealer;
  std::unique_ptr<Store> store;
  std::vector<std::string> opened;         // openUrl
  std::vector<std::string> openedDetached;  // openExternal
  // Each shutdown request as its notify flag and reason.
  std::vector<std::pair<bool, std::string>> shutdowns;
  // What the openUrl recorder returns to App; empty by default so opening succeeds, and set to an
  // error to test the failure reply.
  Result<void> openResult;
  std::unique_ptr<App> app;

  void SetUp() override {
    std::filesystem::create_directories(paths.dataDir);
    // Each test gets its own store, loaded from its own temporary data directory.
    store = loadStore(paths, sealer);
    app = std::make_unique<App>(BridgeServices{
        .store = *store,
        .dataDir = paths.dataDir,
        .openUrl =
            [this](const std::string& url) {
              opened.push_back(url);
              return openResult;
            },
        .openExternal = [this](const std::string& url) { openedDetached.push_back(url); },
        .shutdown = [this](bool notify, const std::string& reason) { shutdowns.emplace_back(notify, reason); },
    });
  }

  // Parses the reply, so tests that need the exact bytes call handle directly instead.
  json call(const std::string& method, const std::string& arguments = "{}") {
    std::string reply = app->handle(method, arguments);
    return json::parse(reply);
  }
};

TEST_F(BridgeTest, EnvelopesAreCompactWithHtmlSensitiveCharactersEscaped) {
  store->update([](StoreData& d) { d.Username = "<a&b>"; });
  std::string reply = app->handle("appInfo", "");
  EXPECT_THAT(reply, ::testing::StartsWith(R"({"data":{)"));
  EXPECT_THAT(reply, HasSubstr(R"("username":"\u003ca\u0026b\u003e")"));
  EXPECT_THAT(reply, ::testing::EndsWith(R"(},"ok":true})"));
  EXPECT_EQ(reply.find(' '), std::string::npos);
}

// Method names are matched exactly, so AppInfo is unknown, and the error repeats the name as
// given, even when it is empty.
TEST_F(BridgeTest, UnknownMethodsFailWithTheirNameAndMatchingIsCaseSensitive) {
  EXPECT_EQ(app->handle("foo", "{}"), R"({"error":"未知操作：foo","ok":false})");
  EXPECT_EQ(call("AppInfo")["error"], "未知操作：AppInfo");
  EXPECT_EQ(call("")["error"], "未知操作：");
}

// A throwing command is caught. The reply carries the exception text after the internal-error
// prefix, the log gets a line naming the call, and the next call still succeeds.
TEST_F(BridgeTest, AFaultingCommandRepliesWithAnInternalErrorAndTheNextCallWorks) {
  app->addCommand("explode", [](const CallPayload&) -> Reply { throw std::runtime_error("boom"); });
  json reply = call("explode");
  EXPECT_EQ(reply["ok"], false);
  EXPECT_EQ(reply["error"], "内部错误：boom");
  EXPECT_THAT(test::readFile(processLog().path()), HasSubstr("调用 explode 崩溃: boom\n"));
  EXPECT_EQ(call("getRules")["ok"], true);
}

// Exactly twelve keys, since JSON equality fails on any extra one; route_mode 3 comes from the
// store as loaded, because the test never sets it.
TEST_F(BridgeTest, AppInfoHasExactlyItsTwelveKeys) {
  store->update([](StoreData& d) {
    d.AccessToken = "t";
    d.Username = "amy";
    d.UploadBytes = 10;
    d.DownloadBytes = 20;
    d.RouteProcesses = std::vector<std::string>{"a.exe"};
  });
  json expected = {{"name", "Kelvora节点VPN"},
                   {"version", "2.1.7"},
                   {"version_code", 62},
                   {"core_version", "26.3.27"},
                   {"logged_in", true},
                   {"username", "amy"},
                   {"must_change_password", false},
                   {"route_mode", 3},
                   {"processes", {"a.exe"}},
                   {"total_up", 10},
                   {"total_down", 20},
                   {"data_dir", paths.dataDir.string()}};
  EXPECT_EQ(call("appInfo")["data"], expected);
}

// A mode of 7 or -2 becomes 0, and a numeric string is read as its number. Processes keep only
// non-empty strings, duplicates and spacing included. A non-array value, or an array with nothing
// left after filtering, becomes null.
TEST_F(BridgeTest, SetRulesNormalisesModeAndFiltersProcessesThenSaves) {
  struct Case {
    const char* arguments;
    json expected;
  };
  const Case cases[] = {
      {R"({"mode":7,"processes":["a.exe","",5,"a.exe"]})", {{"mode", 0}, {"processes", {"a.exe", "a.exe"}}}},
      {R"({"mode":-2,"processes":["B.EXE"]})", {{"mode", 0}, {"processes", {"B.EXE"}}}},
      {R"({"mode":"2","processes":[" x "]})", {{"mode", 2}, {"processes", {" x "}}}},
      {R"({"mode":1})", {{"mode", 1}, {"processes", nullptr}}},
      {R"({"mode":3,"processes":"a.exe"})", {{"mode", 3}, {"processes", nullptr}}},
      {R"({"mode":1,"processes":["",null]})", {{"mode", 1}, {"processes", nullptr}}},
  };
  for (const auto& c : cases) {
    EXPECT_EQ(call("setRules", c.arguments)["data"], c.expected) << c.arguments;
    EXPECT_EQ(call("getRules")["data"], c.expected) << c.arguments;
    // Reloading from disk shows that setRules saved the mode instead of only changing memory.
    StoreData saved = loadStore(paths, sealer)->read();
    EXPECT_EQ(saved.RouteMode, c.expected["mode"]) << c.arguments;
  }
}

// A version_code sent as the string "70" is still stored as 70, and both calls reply with an empty
// data object.
TEST_F(BridgeTest, IgnoreVersionAndResetStatsAreSavedAtOnce) {
  store->update([](StoreData& d) {
    d.UploadBytes = 5;
    d.DownloadBytes = 6;
  });
  EXPECT_EQ(app->handle("ignoreVersion", R"({"version_code":"70"})"), R"({"data":{},"ok":true})");
  EXPECT_EQ(app->handle("resetStats", ""), R"({"data":{},"ok":true})");
  // A fresh loadStore reads these values back, which shows both changes were written to disk
  // before the calls returned.
  StoreData saved = loadStore(paths, sealer)->read();
  EXPECT_EQ(saved.IgnoredVersion, 70);
  EXPECT_EQ(saved.UploadBytes, 0);
  EXPECT_EQ(saved.DownloadBytes, 0);
}

TEST_F(BridgeTest, OpenUrlAcceptsOnlyWebAddresses) {
  for (const char* bad : {"http://", "https://", "HTTP://example.com", "ftp://x", "javascript:alert(1)", ""}) {
    EXPECT_EQ(call("openUrl", json{{"url", bad}}.dump())["error"], "链接不合法") << bad;
  }
  EXPECT_TRUE(opened.empty());
  json reply = call("openUrl", R"({"url":"http://a"})");
  EXPECT_EQ(reply["data"], (json{{"opened", "http://a"}}));
  EXPECT_EQ(opened, std::vector<std::string>{"http://a"});
}

TEST_F(BridgeTest, OpenUrlReportsTheSystemsError) {
  openResult = makeError("no browser");
  // The opener's error text follows the browser-failure prefix.
  EXPECT_EQ(call("openUrl", R"({"url":"https://example.com"})")["error"], "打开浏览器失败：no browser");
}

TEST_F(BridgeTest, OpenURLHandsOnlyWebAddressesToTheDesktopAndAlwaysRepliesEmpty) {
  for (const char* url : {"", "file:///bin/sh", "javascript:alert(1)", "https://", "https://example.com/a?b=1"}) {
    EXPECT_EQ(app->handle("openURL", json{{"url", url}}.dump()), R"({"data":{},"ok":true})") << url;
  }
  EXPECT_EQ(openedDetached, std::vector<std::string>{"https://example.com/a?b=1"});
}

// quit first requests a shutdown with notify true and an empty reason, then calls the quit
// callback; the callback sees one recorded shutdown, which proves that order.
TEST_F(BridgeTest, QuitTearsDownWithNotificationThenClosesTheWindow) {
  std::vector<std::string> order;
  app->setQuit([&] { order.push_back("quit:" + std::to_string(shutdowns.size())); });
  EXPECT_EQ(app->handle("quit", ""), R"({"data":{},"ok":true})");
  ASSERT_EQ(shutdowns.size(), 1u);
  EXPECT_EQ(shutdowns[0], std::make_pair(true, std::string()));
  EXPECT_EQ(order, std::vector<std::string>{"quit:1"});
}

// With no quit callback set, quit still replies ok.
TEST_F(BridgeTest, QuitBeforeTheWindowExistsStillReplies) {
  EXPECT_EQ(call("quit")["ok"], true);
}

// num reads integers and numeric strings, allowing leading spaces and a sign and ignoring trailing
// text. Doubles are truncated toward zero. Everything else gives 0: booleans, null, arrays,
// objects, a missing key, a tab before the digits, and values outside int64 including huge
// doubles. INT64_MAX and INT64_MIN parse exactly, and one past the maximum gives 0.
TEST(CallPayloadTest, NumCoercions) {
  struct Case {
    const char* arguments;
    std::int64_t expected;
  };
  for (const Case& c : {Case{R"({"n":12})", 12}, Case{R"({"n":"12"})", 12}, Case{R"({"n":"12abc"})", 12},
                        Case{R"({"n":12.9})", 12}, Case{R"({"n":-12.9})", -12}, Case{R"({"n":true})", 0},
                        Case{R"({"n":"  -7x"})", -7}, Case{R"({"n":"+8"})", 8}, Case{R"({"n":"abc"})", 0},
                        Case{R"({"n":"-"})", 0}, Case{R"({"n":"\t5"})", 0}, Case{R"({"n":null})", 0},
                        Case{R"({"n":[1]})", 0}, Case{R"({"n":{"a":1}})", 0}, Case{R"({})", 0},
                        Case{R"({"n":"9223372036854775807"})", INT64_MAX},
                        Case{R"({"n":"-9223372036854775808"})", INT64_MIN},
                        Case{R"({"n":"9223372036854775808"})", 0}, Case{R"({"n":"99999999999999999999"})", 0},
                        Case{R"({"n":18446744073709551615})", 0}, Case{R"({"n":1e300})", 0},
                        Case{R"({"n":-1e300})", 0}}) {
    EXPECT_EQ(CallPayload::decode(c.arguments).num("n"), c.expected) << c.arguments;
  }
}

// str and boolean return a value only for their own JSON type, so the string "true" reads as false
// and the number 5 reads as an empty string.
TEST(CallPayloadTest, StrAndBooleanTakeOnlyTheirOwnType) {
  auto payload = CallPayload::decode(R"({"s":" padded ","n":5,"b":true,"z":null,"f":"true"})");
  EXPECT_EQ(payload.str("s"), " padded ");
  EXPECT_EQ(payload.str("n"), "");
  EXPECT_EQ(payload.str("z"), "");
  EXPECT_EQ(payload.str("missing"), "");
  EXPECT_TRUE(payload.boolean("b"));
  EXPECT_FALSE(payload.boolean("f"));
  EXPECT_FALSE(payload.boolean("n"));
}

// Empty, invalid, truncated and non-object JSON all decode to an empty map, so every lookup
// returns its default and value returns null.
TEST(CallPayloadTest, AnythingButAnObjectIsAnEmptyMap) {
  for (const char* arguments : {"", "not json", "[1,2]", "\"text\"", "{\"a\":", "null", "5"}) {
    auto payload = CallPayload::decode(arguments);
    EXPECT_EQ(payload.str("a"), "") << arguments;
    EXPECT_TRUE(payload.value("a").is_null()) << arguments;
  }
}

}  // namespace
}  // namespace kv::bridge
