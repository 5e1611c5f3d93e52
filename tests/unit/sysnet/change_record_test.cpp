// The repair at start-up of what an earlier run left in the system, on a recorded file and
// a scripted system.
#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "../../support/fake_sealer.h"
#include "../../support/temp_dir.h"
#include "sysnet/change_record.h"

namespace kv::sysnet {
namespace {

constexpr int kGonePid = 4242;
constexpr int kOwnPid = 100;

class RepairTest : public ::testing::Test {
 protected:
  void SetUp() override {
    store.update([](StoreData& data) {
      data.ProxySaved = true;
      data.SavedProxyEnable = 1;
      data.SavedProxyServer = "127.0.0.1:7890";
    });
    deps.run = [this](const CommandLine& command) {
      std::string line = command.program;
      for (const auto& argument : command.arguments) line += " " + argument;
      ran.push_back(line);
      return platform::CommandOutcome{};
    };
    // Linux command forms keep the expected lines in ran readable, e.g. ip route del default dev
    // xray0 metric 1.
    deps.commands = &linuxTunCommands();
    deps.readProxy = [this] { return current; };
    deps.applyProxy = [this](std::int64_t enable, const std::string& server) { current = {enable, server}; };
    // Any pid other than alivePid reads as no process (empty path), which is how the recorded
    // owner 4242 appears gone.
    deps.imagePath = [this](int pid) { return pid == alivePid ? alivePath : std::string(); };
    deps.kill = [this](int pid) {
      killed.push_back(pid);
      return true;
    };
    deps.ownPid = kOwnPid;
  }

  void leave(const SystemChanges& changes) { test::writeFile(file, encodeSystemChanges(changes)); }
  // The record a crashed run would leave: its owner pid and path, the proxy as it left it (off,
  // same server), two host routes, the default route, and the core process with its path.
  SystemChanges crashed() const {
    SystemChanges changes;
    changes.ownerPid = kGonePid;
    changes.ownerPath = "/opt/kelvora/KelvoraVPN";
    changes.proxyLeft = platform::ProxySetting{0, "127.0.0.1:7890"};
    changes.hostRoutes = {"203.0.113.7", "223.5.5.5"};
    changes.defaultRoute = true;
    changes.corePid = 77;
    changes.corePath = "/data/core/abc/xray";
    return changes;
  }

  test::TempDir dir;
  std::filesystem::path file = dir / kChangeRecordFileName;
  test::FakeSealer sealer;
  Store store{dir / "config.json", sealer};
  ChangeRecord record{file};
  RepairDeps deps;
  std::vector<std::string> ran;
  std::vector<int> killed;
  platform::ProxySetting current{0, "127.0.0.1:7890"};  // as the crashed run left it
  int alivePid = 77;
  std::string alivePath = "/data/core/abc/xray";
};

TEST_F(RepairTest, WhatAGoneRunLeftIsUndoneAndTheRecordCleared) {
  leave(crashed());
  repairLeftChanges(record, store, deps);
  // Undo order: the default route, then DNS, then the host routes in recorded order. Core 77 is
  // killed because its image path still matches corePath. The saved proxy (enabled) is restored
  // since the current one equals what the run left, then the saved copy is cleared and the record
  // file removed.
  EXPECT_EQ(ran, (std::vector<std::string>{"ip route del default dev xray0 metric 1", "resolvectl revert xray0",
                                           "ip route del 203.0.113.7/32 metric 1", "ip route del 223.5.5.5/32 metric 1"}));
  EXPECT_EQ(killed, std::vector<int>{77});
  EXPECT_EQ(current, (platform::ProxySetting{1, "127.0.0.1:7890"}));
  EXPECT_FALSE(store.read().ProxySaved);
  EXPECT_FALSE(std::filesystem::exists(file));
}

// The current proxy differs from proxy_left, so it is not overwritten, but the saved setting is
// still discarded.
TEST_F(RepairTest, AProxyTheUserChoseSinceStandsAndTheSavedOneIsDropped) {
  leave(crashed());
  current = {1, "10.1.1.1:3128"};
  repairLeftChanges(record, store, deps);
  EXPECT_EQ(current, (platform::ProxySetting{1, "10.1.1.1:3128"}));
  EXPECT_FALSE(store.read().ProxySaved);
}

// A process with the recorded id that is another program is not the core: it is left alone.
TEST_F(RepairTest, AReusedCoreIdIsNotKilled) {
  leave(crashed());
  alivePath = "/usr/bin/something-else";
  repairLeftChanges(record, store, deps);
  EXPECT_TRUE(killed.empty());
}

TEST_F(RepairTest, TheRecordOfARunStillGoingIsLeftAlone) {
  SystemChanges changes = crashed();
  leave(changes);
  // Making the owner pid 4242 alive with the recorded owner path marks that run as still going, so
  // nothing is undone, the store keeps its saved proxy and the file stays.
  alivePid = kGonePid;
  alivePath = changes.ownerPath;
  repairLeftChanges(record, store, deps);
  EXPECT_TRUE(ran.empty());
  EXPECT_TRUE(killed.empty());
  EXPECT_TRUE(store.read().ProxySaved);
  EXPECT_TRUE(std::filesystem::exists(file));
}

TEST_F(RepairTest, ADamagedOrMissingRecordChangesNothing) {
  // Empty text, broken JSON and a JSON array each count as unreadable; with these and then with no
  // file at all, no command runs and the saved proxy is kept.
  for (const char* text : {"", "{", "[1]"}) {
    test::writeFile(file, text);
    repairLeftChanges(record, store, deps);
  }
  std::filesystem::remove(file);
  repairLeftChanges(record, store, deps);
  EXPECT_TRUE(ran.empty());
  EXPECT_TRUE(store.read().ProxySaved);
}

// Process ids and the proxy switch are whole numbers that fit; a record holding anything else is
// damaged (converting it would be undefined, or name some other process) and is not acted on.
TEST(ChangeRecordText, NumbersThatDoNotFitMakeTheRecordUnreadable) {
  // Each pair is a JSON record and whether it decodes. 2147483647, the largest 32-bit int, fits.
  // Any single bad field rejects the whole record: a value past that, a float form, a fraction, a
  // value below the int range, a quoted number, or an out-of-range enable.
  const std::vector<std::pair<const char*, bool>> cases = {
      {R"({"core_pid":4242,"owner_pid":4000,"proxy_left":{"enable":1,"server":"s"}})", true},
      {R"({"core_pid":2147483647})", true},
      {R"({"core_pid":4003330000})", false},
      {R"({"core_pid":4.00333e9})", false},
      {R"({"owner_pid":1.5})", false},
      {R"({"owner_pid":-2147483649})", false},
      {R"({"core_pid":"4242"})", false},
      {R"({"proxy_left":{"enable":1e300,"server":"s"}})", false},
      {R"({"proxy_left":{"enable":18446744073709551615}})", false},
  };
  for (const auto& [text, readable] : cases) {
    SCOPED_TRACE(text);
    EXPECT_EQ(decodeSystemChanges(text).has_value(), readable);
  }
  // The boundary value comes back exactly, not just accepted.
  EXPECT_EQ(decodeSystemChanges(R"({"core_pid":2147483647})")->corePid, 2147483647);
}

}  // namespace
}  // namespace kv::sysnet
