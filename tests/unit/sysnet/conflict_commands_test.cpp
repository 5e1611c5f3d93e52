/*
 * Tests the bridge commands that report conflicting adapters: closeConflicts, dispatched through
 * App::handle as JSON text, and addConflictsKey, which adds a conflicts list to a status object.
 * The fixture builds an App whose ConflictServices use fakes for the conflict source and the
 * proxy-clearing callback. That lets each case control what is detected and whether clearing
 * succeeds.
 */
#include <gtest/gtest.h>

#include <memory>
#include <nlohmann/json.hpp>

#include "../../support/fake_clocks.h"
#include "../../support/fake_sealer.h"
#include "../../support/temp_dir.h"
#include "bridge/conflict_commands.h"

namespace kv::bridge {
namespace {

class ConflictCommands : public ::testing::Test {
 protected:
  test::TempDir dir;
  test::FakeSealer sealer;
  Store store{dir / "config.json", sealer};
  test::FastClock clock{1'000};
  std::vector<sysnet::TunConflict> conflicts;
  bool proxyCleared = false;
  int clearCalls = 0;

  // A fresh App per case picks up the current conflicts and proxyCleared through lambdas that
  // capture this.
  std::unique_ptr<App> makeApp() {
    BridgeServices services{store, dir.path(), {}, {}, {}};
    auto app = std::make_unique<App>(services);
    addConflictCommands(*app, ConflictServices{store, clock, [this] { return conflicts; }, [this](Store&) {
                                                 ++clearCalls;
                                                 return proxyCleared;
                                               }});
    return app;
  }
};

TEST_F(ConflictCommands, CloseConflictsReportsWhatRemains) {
  struct Case {
    std::vector<sysnet::TunConflict> conflicts;
    bool cleared;
    nlohmann::json reply;
  };
  // killed stays null in both cases; remaining lists program names, so mihomo folds into Clash and
  // WireGuard comes from wg0's description.
  const Case cases[] = {
      {{}, false, {{"killed", nullptr}, {"proxy_cleared", false}, {"remaining", nullptr}}},
      {{{"Clash", "Meta Tunnel"}, {"mihomo", "Wintun"}, {"wg0", "WireGuard Tunnel"}},
       true,
       {{"killed", nullptr}, {"proxy_cleared", true}, {"remaining", {"Clash", "WireGuard"}}}},
  };
  for (const auto& c : cases) {
    conflicts = c.conflicts;
    proxyCleared = c.cleared;
    auto app = makeApp();
    auto reply = nlohmann::json::parse(app->handle("closeConflicts", "{}"));
    EXPECT_EQ(reply, (nlohmann::json{{"ok", true}, {"data", c.reply}})) << reply.dump();
  }
  // The clearing callback runs once per closeConflicts call, even when nothing conflicts.
  EXPECT_EQ(clearCalls, 2);
}

TEST(ConflictsKey, PresentOnlyWithConflicts) {
  nlohmann::json status = {{"state", "stopped"}};
  addConflictsKey(status, {});
  EXPECT_FALSE(status.contains("conflicts"));
  // The list holds program names: both conflicts map to Clash, which appears once.
  addConflictsKey(status, {{"Clash", "Meta"}, {"Meta", "Tunnel"}});
  EXPECT_EQ(status["conflicts"], nlohmann::json({"Clash"}));
}

}  // namespace
}  // namespace kv::bridge
