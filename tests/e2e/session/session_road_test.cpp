// One connection on the whole road, inside a network namespace of the test's own:
// the reference panel, Debian's v2ray as the node, the stand-in core started by a
// real core manager, real routes and the desktop's proxy setting (GLib's keyfile
// backend). Periods pass ten times faster than in the product.
#include <gtest/gtest.h>
#include <signal.h>
#include <stdlib.h>

#include <atomic>
#include <chrono>
#include <functional>
#include <memory>
#include <optional>
#include <string>
#include <thread>

#include "api/accounts.h"
#include "api/api_client.h"
#include "api/key_publication.h"
#include "bridge/app.h"
#include "bridge/session_commands.h"
#include "core/core_manager.h"
#include "session/probe.h"
#include "session/session.h"
#include "store/log.h"
#include "store/paths.h"
#include "support/bridge_app.h"
#include "support/connection_rig.h"
#include "support/temp_dir.h"
#include "support/wait.h"
#include "sysnet/system_proxy.h"

namespace kv::session {
namespace {

using nlohmann::json;

// The road is real (panel, node, core, routes), so its effects get a longer limit.
constexpr std::chrono::seconds kRoadLimit{40};

// Each test starts signed in as the demo account on the rig's panel. The helpers read the
// session's JSON snapshot, the process log and the panel's record of requests to a path.
class SessionRoad : public test::ConnectionRigTest {
 protected:
  void SetUp() override {
    ConnectionRigTest::SetUp();
    // If the rig's setup was skipped or failed fatally, there is nothing to sign in against.
    if (IsSkipped() || HasFatalFailure()) return;
    // Loads read as on a real clock although the session's periods pass faster.
    rig->cpuScale = test::kRigTimeFactor;
    auto login = api::apiLogin(*rig->api, *rig->keys, "demo", "demo1234");
    ASSERT_TRUE(login) << login.error().message;
  }

  Session& session() { return *rig->session; }
  core::CoreManager& core() { return *rig->core; }
  // Sends one request through the running core to the rig's trace URL. The tests treat a result
  // above zero as traffic getting through.
  std::int64_t probeNow() { return probe(core(), ProbeSettings{.url = rig->traceUrl}); }
  json snapshot() { return session().snapshot(); }
  bool stateIs(const std::string& state) { return snapshot()["state"] == state; }
  static std::string logText() { return test::readFile(processLog().path()); }
  json recorded(const std::string& path) { return panel->requests(path); }
};

TEST_F(SessionRoad, APickedNodeCarriesTrafficUntilTheUserDisconnects) {
  // A manual proxy is set first. The test can then check that it is replaced while connected and
  // comes back exactly after the disconnect.
  sysnet::applyProxy(1, "127.0.0.1:7890");
  const std::string routesBefore = test::mainRoutes();

  auto connected = session().Connect(2);
  ASSERT_TRUE(connected) << connected.error().message << "\n" << logText();
  json status = snapshot();
  EXPECT_EQ(status["state"], "connected");
  EXPECT_EQ(status["node_id"], 2);
  EXPECT_EQ(status["node_name"], "日本 01");
  EXPECT_EQ(rig->store->read().NodeID, 2);
  EXPECT_EQ(sysnet::readSystemProxy().enable, 0);  // taken over while connected
  // The default route through xray0 is checked only where that adapter exists.
  if (std::filesystem::exists("/sys/class/net/xray0")) {
    EXPECT_NE(test::mainRoutes().find("default dev xray0"), std::string::npos) << test::mainRoutes();
  }

  EXPECT_GT(probeNow(), 0) << core().ConsoleTail(10);
  // A second thread keeps traffic going so the speed reading and the panel's traffic syncs have
  // something to count. The flag is atomic because the main thread ends the loop.
  std::atomic<bool> moving{true};
  std::thread traffic([&] {
    while (moving) probeNow();
  });
  bool sawSpeed = test::waitFor([&] { return snapshot()["speed_down"].get<std::int64_t>() > 0; }, kRoadLimit);
  // At least two syncs are needed so the loop below has pairs to compare. Each later counter must
  // be larger and each sync accepted.
  bool reported = test::waitFor([&] {
    json reports = panel->control("GET", "/traffic?username=demo")["syncs"];
    return reports.size() >= 2;
  }, kRoadLimit);
  // The thread is stopped and joined before any ASSERT. A fatal ASSERT returns from the test, and
  // destroying a joinable std::thread calls std::terminate.
  moving = false;
  traffic.join();
  EXPECT_TRUE(sawSpeed);
  EXPECT_GT(snapshot()["total_down"].get<std::int64_t>(), 0);
  EXPECT_GT(rig->store->read().DownloadBytes, 0);
  ASSERT_TRUE(reported) << logText();
  json reports = panel->control("GET", "/traffic?username=demo")["syncs"];
  for (std::size_t i = 1; i < reports.size(); ++i) {
    EXPECT_GT(reports[i]["counter"].get<std::int64_t>(), reports[i - 1]["counter"].get<std::int64_t>());
    EXPECT_TRUE(reports[i]["accepted"].get<bool>()) << reports[i].dump();
  }

  session().Disconnect();
  EXPECT_EQ(snapshot()["state"], "stopped");
  EXPECT_FALSE(core().Running());
  EXPECT_EQ(test::mainRoutes(), routesBefore);
  EXPECT_EQ(sysnet::readSystemProxy(), (platform::ProxySetting{1, "127.0.0.1:7890"}));
  EXPECT_TRUE(test::waitFor([&] { return recorded("/session/disconnect").size() == 1; }, kRoadLimit));
  EXPECT_NE(logText().find("连接已断开，隧道与路由均已清理"), std::string::npos);
  // The extra wait shows the disconnect notice is sent once and not repeated.
  std::this_thread::sleep_for(std::chrono::milliseconds(300));
  EXPECT_EQ(recorded("/session/disconnect").size(), 1u);
}

// The speed shown is the session's own reading of the core's counters; a disconnect
// while traffic still flows must not leave the last reading on show.
TEST_F(SessionRoad, ADisconnectUnderTrafficLeavesNoSpeedShown) {
  ASSERT_TRUE(session().Connect(2));
  std::atomic<bool> moving{true};
  std::thread traffic([&] {
    while (moving) probeNow();
  });
  bool sawSpeed = test::waitFor([&] { return snapshot()["speed_down"].get<std::int64_t>() > 0; }, kRoadLimit);
  session().Disconnect();
  // Read right after Disconnect while probes may still be running, so a reading from live traffic
  // would show here.
  json status = snapshot();
  moving = false;
  traffic.join();
  ASSERT_TRUE(sawSpeed) << logText();
  EXPECT_EQ(status["state"], "stopped");
  EXPECT_EQ(status["speed_up"], 0);
  EXPECT_EQ(status["speed_down"], 0);
  // Nor does a reading that was under way when the connection ended bring one back.
  std::this_thread::sleep_for(std::chrono::milliseconds(300));
  EXPECT_EQ(snapshot()["speed_up"], 0);
  EXPECT_EQ(snapshot()["speed_down"], 0);
}

TEST_F(SessionRoad, WithoutAPickThePrimaryNodeIsChosen) {
  // Node id 0 means no pick; in this panel the chosen node is id 1.
  auto connected = session().Connect(0);
  ASSERT_TRUE(connected) << connected.error().message;
  EXPECT_EQ(snapshot()["node_id"], 1);
  // Awaited rather than read once, since the connectivity line may be logged after Connect
  // returns.
  EXPECT_TRUE(test::waitFor([] { return logText().find("连通性正常，延迟 ") != std::string::npos; }, kRoadLimit)) << logText();
}

TEST_F(SessionRoad, ASecondConnectWhileConnectingIsRefused) {
  // A one-time 1.5 s delay on the node list keeps the first Connect in the connecting state long
  // enough for the second Connect to meet it.
  panel->addRule({{"path", "/nodes"}, {"delay_ms", 1500}, {"times", 1}});
  std::thread first([&] { EXPECT_TRUE(session().Connect(2)); });
  ASSERT_TRUE(test::waitFor([&] { return stateIs("connecting"); }, kRoadLimit));
  auto second = session().Connect(2);
  first.join();
  // The second Connect is refused while the first is running, and the first still ends connected.
  ASSERT_FALSE(second);
  EXPECT_EQ(second.error().message, "已经处于连接状态");
  EXPECT_TRUE(stateIs("connected"));
}

TEST_F(SessionRoad, TheServiceEndingTheSessionStopsItWithItsReason) {
  ASSERT_TRUE(session().Connect(2));
  // The panel ends the demo user's session with a reason. The session must stop and show that
  // reason in both the snapshot and the log.
  panel->control("POST", "/session-end", {{"username", "demo"}, {"reason", "管理员已结束本次连接"}});
  ASSERT_TRUE(test::waitFor([&] { return stateIs("stopped"); }, kRoadLimit)) << logText();
  EXPECT_EQ(snapshot()["reason"], "管理员已结束本次连接");
  EXPECT_FALSE(core().Running());
  EXPECT_NE(logText().find("服务端要求断开：管理员已结束本次连接"), std::string::npos);
}

TEST_F(SessionRoad, ASignInElsewhereStopsTheConnectionAndStatusSaysSoOnce) {
  // The app's teardown callback goes to the session's shutdown. Probe, core status and conflicts
  // are fixed, so the status replies depend only on the session and the store.
  auto app = test::makeBridgeApp(*rig->store, rig->paths.dataDir, [this](bool notify, const std::string& reason) {
    session().shutdown(notify, reason);
  });
  bridge::addSessionCommands(*app, bridge::SessionCommandServices{
                                      .session = session(),
                                      .store = *rig->store,
                                      .api = *rig->api,
                                      .probe = [] { return std::int64_t{-1}; },
                                      .coreStatus = [] { core::CoreStatusSnapshot ready; ready.ready = true; return ready; },
                                      .conflicts = [] { return std::vector<sysnet::TunConflict>{}; },
                                  });
  // node_id is sent as the string "2" and comes back as the number 2.
  json connected = json::parse(app->handle("connect", R"({"node_id":"2"})"));
  ASSERT_EQ(connected["ok"], true) << connected.dump();
  EXPECT_EQ(connected["data"]["node_id"], 2);

  // The same account on another device.
  test::TempDir otherHome;
  // A second data folder, store, API client and device keys stand for another device. Signing in
  // there with the same account is what drops the first device.
  DataPaths otherPaths = pathsUnder(otherHome.path());
  std::filesystem::create_directories(otherPaths.dataDir);
  auto otherStore = loadStore(otherPaths, rig->sealer);
  api::ApiClient other(*otherStore, api::ApiConfig{.primaryBase = panel->primary(),
                                                   .fallbackBase = panel->fallback(),
                                                   .privateCaPem = panel->caPem(),
                                                   .timeout = std::chrono::seconds(30),
                                                   .clock = &realClock()});
  api::StoreDeviceKeyStore otherKeyStore(*otherStore);
  api::DeviceKeys otherKeys(otherKeyStore);
  ASSERT_TRUE(api::apiLogin(other, otherKeys, "demo", "demo1234"));

  // Both the stopped state and the client's kicked flag are awaited, so the status below already
  // sees the kick.
  ASSERT_TRUE(test::waitFor([&] { return stateIs("stopped") && rig->api->authKicked(); }, kRoadLimit)) << logText();
  EXPECT_FALSE(core().Running());
  // The first status reports the kick with its message; the second no longer has the kicked
  // member, so the page is told once. core_ready comes from the fixed coreStatus.
  json kicked = json::parse(app->handle("status", ""));
  EXPECT_EQ(kicked["data"]["kicked"], true) << kicked.dump();
  EXPECT_EQ(kicked["data"]["logged_in"], false);
  EXPECT_EQ(kicked["data"]["kicked_message"], bridge::kKickedMessage);
  json after = json::parse(app->handle("status", ""));
  EXPECT_FALSE(after["data"].contains("kicked")) << after.dump();
  EXPECT_EQ(after["data"]["logged_in"], false);
  EXPECT_EQ(after["data"]["core_ready"], true);
}

TEST_F(SessionRoad, ACoreThatDiesLeavesTheSessionFailed) {
  ASSERT_TRUE(session().Connect(2));
  ASSERT_GT(core().Pid(), 0);
  ::kill(core().Pid(), SIGKILL);
  ASSERT_TRUE(test::waitFor([&] { return stateIs("failed"); }, kRoadLimit));
  EXPECT_EQ(snapshot()["reason"], "内核已停止");
}

TEST_F(SessionRoad, ADeadNodeGivesWayToTheBackupNode) {
  // Node 1 is pointed at a port freePort returned, so its connectivity check fails. The log must
  // show a retry without binding to the adapter, a second failed check, and then the switch to the
  // backup at index 1, which is node id 2.
  panel->control("POST", "/nodes", {{"id", 1}, {"config", {{"port", core::freePort()}}}});
  auto connected = session().Connect(1);
  ASSERT_TRUE(connected) << connected.error().message;
  ASSERT_TRUE(test::waitFor([&] { return snapshot()["node_id"] == 2 && stateIs("connected"); }, kRoadLimit)) << logText();
  std::string log = logText();
  EXPECT_NE(log.find("连通性失败，改用「不绑定网卡」重连一次"), std::string::npos) << log;
  EXPECT_NE(log.find("连通性探测失败（第 2 次）"), std::string::npos) << log;
  EXPECT_NE(log.find("切换到备用节点 index=1"), std::string::npos) << log;
  EXPECT_TRUE(test::waitFor([&] { return probeNow() > 0; }, kRoadLimit));
}

TEST_F(SessionRoad, ACoreThatKeepsAProcessorBusyIsStopped) {
  ::setenv("TESTCORE_BURN_CPU", "1", 1);
  // Other tests share the machine's processors; a spinning core may get only half of one.
  rig->cpuScale = test::kRigTimeFactor * 2.0;
  ASSERT_TRUE(session().Connect(2));
  // The loop guard's reason is awaited. Before it, the log also shows the retry without binding.
  ASSERT_TRUE(test::waitFor([&] { return snapshot()["reason"] == kLoopGuardMessage; }, kRoadLimit)) << logText();
  EXPECT_TRUE(stateIs("failed"));
  EXPECT_FALSE(core().Running());
  std::string log = logText();
  EXPECT_NE(log.find("改用「不绑定网卡」重连一次"), std::string::npos) << log;
  EXPECT_NE(log.find("判定为异常，自动断开保护"), std::string::npos) << log;
}

// The last action of the user wins: a disconnect, a sign-out or a quit at any moment of a
// start ends it, and nothing the start does afterwards survives.
class SessionInterrupted;

// Each value names a moment in a start, a step that brings the session there, and whether the
// interruption is shutdown(true, "") or Disconnect.
struct Interruption {
  const char* name;
  // Gets the session to the moment of the interruption.
  std::function<void(SessionInterrupted&)> reachMoment;
  bool serviceEnds;  // true: the interruption is the teardown a quit or sign-out makes
  // Lets gtest print the case's name in messages instead of the struct's raw bytes.
  friend void PrintTo(const Interruption& interruption, std::ostream* out) { *out << interruption.name; }
};

// The using declarations make these protected members public, so the free helper and the lambdas
// of the instantiation can reach them.
class SessionInterrupted : public SessionRoad, public ::testing::WithParamInterface<Interruption> {
 public:
  using SessionRoad::panel;
  using SessionRoad::session;
  using SessionRoad::stateIs;
  // Joins the background connect before the rig is torn down, so the thread never outlives the
  // session it uses.
  void TearDown() override {
    if (starting.joinable()) starting.join();
    SessionRoad::TearDown();
  }
  // Starts a connect in the background; its answer is kept.
  void connectInBackground(std::int64_t nodeID) {
    // answer is written on this thread and read only after the join in the test body.
    starting = std::thread([this, nodeID] { answer = session().Connect(nodeID); });
  }
  bool logHas(const std::string& text) { return logText().find(text) != std::string::npos; }

  std::thread starting;
  // Stays empty for moments that connect on the test thread.
  std::optional<api::ApiResult<void>> answer;
};

TEST_P(SessionInterrupted, NothingOfTheStartSurvives) {
  sysnet::applyProxy(1, "127.0.0.1:7890");
  const std::string routesBefore = test::mainRoutes();
  // A fatal ASSERT inside reachMoment returns only from reachMoment, and the test body carries on.
  GetParam().reachMoment(*this);
  if (GetParam().serviceEnds) {
    session().shutdown(true, "");
  } else {
    session().Disconnect();
  }
  if (starting.joinable()) starting.join();
  // An interrupted start may still succeed. If it fails, the error must be the cancel message.
  if (answer && !*answer) {
    EXPECT_EQ(answer->error().message, kConnectCancelled);
  }

  // Whatever the start was doing has had time to finish or give up by now.
  EXPECT_TRUE(test::waitFor([&] { return session().awaitStarts(Milliseconds{50}); }, std::chrono::seconds(5)));
  // Half a second more, so a late step of the start would show in the state, the core, the routes
  // or the proxy checked below.
  std::this_thread::sleep_for(std::chrono::milliseconds(500));
  EXPECT_TRUE(stateIs("stopped")) << snapshot().dump() << "\n" << logText();
  EXPECT_FALSE(core().Running()) << logText();
  EXPECT_EQ(test::mainRoutes(), routesBefore) << logText();
  EXPECT_EQ(sysnet::readSystemProxy(), (platform::ProxySetting{1, "127.0.0.1:7890"})) << logText();
}

// The panel sits on the connect answer while the interruption comes.
void holdTheConnectAnswer(SessionInterrupted& test) {
  // The one-time 1.5 s delay on the connect answer, together with the 0.5 s sleep, makes the
  // interruption arrive while the panel still holds that answer.
  test.panel->addRule({{"path", "/session/connect"}, {"delay_ms", 1500}, {"times", 1}});
  test.connectInBackground(2);
  std::this_thread::sleep_for(std::chrono::milliseconds(500));
}

INSTANTIATE_TEST_SUITE_P(
    Moments, SessionInterrupted,
    ::testing::Values(
        Interruption{"DisconnectWhileTheServiceHoldsTheConnectAnswer",
                     holdTheConnectAnswer,
                     false},
        Interruption{"QuitWhileTheServiceHoldsTheConnectAnswer",
                     holdTheConnectAnswer,
                     true},
        Interruption{"DisconnectDuringTheBindingRetry",
                     [](SessionInterrupted& test) {
                       // Node 1 fails its check as in the backup test. The next connect answer is
                       // delayed, and the disconnect comes 400 ms after the retry is logged, while
                       // that retry's connect is held.
                       test.panel->control("POST", "/nodes", {{"id", 1}, {"config", {{"port", core::freePort()}}}});
                       ASSERT_TRUE(test.session().Connect(1));
                       test.panel->addRule({{"path", "/session/connect"}, {"delay_ms", 1500}, {"times", 1}});
                       ASSERT_TRUE(test::waitFor([&] { return test.logHas("改用「不绑定网卡」重连一次"); }, kRoadLimit));
                       std::this_thread::sleep_for(std::chrono::milliseconds(400));
                     },
                     false},
        Interruption{"QuitDuringTheBackupSwitch",
                     [](SessionInterrupted& test) {
                       test.panel->control("POST", "/nodes", {{"id", 1}, {"config", {{"port", core::freePort()}}}});
                       ASSERT_TRUE(test.session().Connect(1));
                       // Quits as soon as the switch to the backup node is logged.
                       ASSERT_TRUE(test::waitFor([&] { return test.logHas("切换到备用节点 index=1"); }, kRoadLimit));
                     },
                     true},
        Interruption{"DisconnectRightAfterConnected",
                     [](SessionInterrupted& test) { ASSERT_TRUE(test.session().Connect(2)); },
                     false}),
    [](const ::testing::TestParamInfo<Interruption>& param) { return std::string(param.param.name); });

}  // namespace
}  // namespace kv::session
