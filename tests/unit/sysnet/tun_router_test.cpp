/*
 * Drives TunRouter against a FakeSystem whose callbacks record each command instead of running it,
 * so each test can compare the exact command texts of a setup and a teardown. Setup waits for the
 * tunnel adapter, then adds host routes through the physical gateway for the node, the API host
 * and two DNS resolvers, then adds the default route and sets DNS. Teardown deletes only what
 * setup remembers having added. The tests also search the process log for what each failure
 * writes, and check that remembered state carries across a repeated setup and is cleared by
 * teardown.
 */
#include <gtest/gtest.h>

#include <map>
#include <set>

#include "../../support/fake_clocks.h"
#include "../../support/temp_dir.h"
#include "store/log.h"
#include "sysnet/tun_routing.h"

namespace kv::sysnet {
namespace {

using Args = std::vector<std::string>;

// Records every command; those whose text is listed in `failing` fail with some output.
class FakeSystem {
 public:
  // Every command passed to run, in call order; tests clear it between phases so they see only one
  // phase's commands.
  std::vector<CommandLine> ran;
  // Space-joined command texts, as built by text(), that run reports as failed with an exit error
  // and some output.
  std::set<std::string> failing;
  std::map<std::string, std::vector<std::string>> names;
  // How many tunIndex calls fail before the adapter is reported; zero means the first call finds
  // it.
  int lookupsUntilAdapter = 0;
  // Counts every tunIndex call, failed or not, so tests can check how often the router polled.
  int adapterLookups = 0;
  // Handed to the router as its clock, so the wait for the adapter is measured on this manual
  // clock.
  test::ManualClock clock;

  // The lambdas capture this, so the FakeSystem must outlive any router built from the returned
  // dependencies.
  TunRoutingDeps deps() {
    TunRoutingDeps d;
    d.run = [this](const CommandLine& command) {
      ran.push_back(command);
      platform::CommandOutcome outcome;
      // Matching uses the full joined text, so one failing entry hits only that exact command.
      if (failing.count(text(command)) != 0) {
        // The output carries padding and a CRLF; the log checks below expect the error first and
        // then the trimmed output, as "exit status 1 The object already exists.".
        outcome.output = "  The object already exists.\r\n";
        outcome.error = makeError("exit status 1");
      }
      return outcome;
    };
    d.tunIndex = [this]() -> Result<std::uint32_t> {
      // Post-increment: with lookupsUntilAdapter 3, calls 0, 1 and 2 fail and the fourth returns
      // adapter index 41, the index the delete commands later name.
      if (adapterLookups++ < lookupsUntilAdapter) return makeError("找不到网卡 xray0");
      return 41u;
    };
    d.gateway = [] { return GatewayMetric{"192.168.1.1", 25}; };
    d.resolveIPv4 = [this](const std::string& host) {
      // An IPv4 literal resolves to itself; any other name comes from the map, and operator[]
      // gives an unlisted name an empty list, so that name adds no routes.
      return isIPv4Literal(host) ? std::vector<std::string>{host} : names[host];
    };
    d.apiHost = [] { return std::string("panel.example"); };
    // Only a request for four lines gets text, so the timeout log check passes only when the
    // router asks for exactly four console lines.
    d.consoleTail = [](int lines) { return lines == 4 ? std::string("tun up failed | exiting") : std::string(); };
    d.commands = &windowsTunCommands();
    d.clock = &clock;
    return d;
  }

  // Joins program and arguments with single spaces; the expected constants below are written in
  // this form.
  static std::string text(const CommandLine& command) {
    std::string joined = command.program;
    for (const auto& argument : command.arguments) joined += " " + argument;
    return joined;
  }
  std::vector<std::string> ranTexts() const {
    std::vector<std::string> texts;
    for (const auto& command : ran) texts.push_back(text(command));
    return texts;
  }
};

// Reads the process log file as text so tests can search it for the router's messages.
std::string logText() { return test::readFile(processLog().path()); }

const std::string kSetAddress = "netsh interface ipv4 set address name=xray0 static 26.26.26.1 255.255.255.252";
const std::string kRouteDefault = "route add 0.0.0.0 mask 0.0.0.0 0.0.0.0 if 41 metric 1";
const std::string kNetshDefault =
    "netsh interface ipv4 add route 0.0.0.0/0 interface=xray0 nexthop=0.0.0.0 metric=1 store=active";
const std::string kSetDns = "netsh interface ipv4 set dnsservers name=xray0 static 223.5.5.5 primary";
const std::string kResetDns = "netsh interface ipv4 set dnsservers name=xray0 static none";

std::string hostRoute(const std::string& address) {
  return "route add " + address + " mask 255.255.255.255 192.168.1.1 metric 1";
}

TEST(TunRouter, SetupRunsEveryStepAndTeardownUndoesThem) {
  FakeSystem system;
  // The node has two addresses, one shared with the API host and none repeated in the routes.
  system.names["node.example"] = {"203.0.113.7", "203.0.113.8"};
  system.names["panel.example"] = {"203.0.113.8", "198.51.100.4"};
  TunRouter router(system.deps());

  ASSERT_TRUE(router.setupTunRouting("node.example"));
  EXPECT_EQ(system.ranTexts(),
            (Args{kSetAddress, hostRoute("203.0.113.7"), hostRoute("203.0.113.8"), hostRoute("198.51.100.4"),
                  hostRoute("223.5.5.5"), hostRoute("119.29.29.29"), kRouteDefault, kSetDns}));
  EXPECT_NE(logText().find("节点/面板直连旁路: [203.0.113.7 203.0.113.8 198.51.100.4 223.5.5.5 119.29.29.29]"),
            std::string::npos);
  EXPECT_NE(logText().find("TUN 路由已接管: 网卡索引=41 物理网关=192.168.1.1(metric 25) 默认路由=true 直连旁路=[203.0.113.7 "
                           "203.0.113.8 198.51.100.4 223.5.5.5 119.29.29.29]"),
            std::string::npos);

  system.ran.clear();
  router.teardownTunRouting();
  // Teardown deletes the default route on adapter 41 first, then the host routes in the order they
  // were added, then resets DNS.
  EXPECT_EQ(system.ranTexts(),
            (Args{"route delete 0.0.0.0 if 41", "route delete 203.0.113.7", "route delete 203.0.113.8",
                  "route delete 198.51.100.4", "route delete 223.5.5.5", "route delete 119.29.29.29", kResetDns}));

  // Everything was forgotten: a second teardown runs nothing.
  system.ran.clear();
  router.teardownTunRouting();
  EXPECT_TRUE(system.ran.empty());
}

TEST(TunRouter, TeardownWithNothingRememberedRunsNoCommand) {
  FakeSystem system;
  TunRouter router(system.deps());
  router.teardownTunRouting();
  EXPECT_TRUE(system.ran.empty());
}

TEST(TunRouter, FailingStepsAreLoggedAndTheRestGoesOn) {
  FakeSystem system;
  // Failures of the address step, one host route and the DNS step do not stop setup, which still
  // succeeds.
  system.failing = {kSetAddress, hostRoute("223.5.5.5"), kSetDns};
  TunRouter router(system.deps());

  ASSERT_TRUE(router.setupTunRouting("203.0.113.7"));
  const std::string log = logText();
  EXPECT_NE(log.find("给 TUN 配地址失败: exit status 1 The object already exists."), std::string::npos);
  EXPECT_NE(log.find("直连旁路添加失败 223.5.5.5: exit status 1 The object already exists."), std::string::npos);
  EXPECT_NE(log.find("设置 TUN DNS 失败: exit status 1 The object already exists."), std::string::npos);

  // The failed host route was never added, so it is not deleted either.
  system.ran.clear();
  router.teardownTunRouting();
  EXPECT_EQ(system.ranTexts(), (Args{"route delete 0.0.0.0 if 41", "route delete 203.0.113.7",
                                     "route delete 119.29.29.29", kResetDns}));
}

TEST(TunRouter, DefaultRouteFallsBackToTheOtherCommand) {
  FakeSystem system;
  system.failing = {kRouteDefault};
  TunRouter router(system.deps());

  // An empty node adds no node routes, and panel.example is unmapped here, so only the two
  // resolver routes come before the default route.
  ASSERT_TRUE(router.setupTunRouting(""));
  EXPECT_EQ(system.ranTexts(), (Args{kSetAddress, hostRoute("223.5.5.5"), hostRoute("119.29.29.29"), kRouteDefault,
                                     kNetshDefault, kSetDns}));
  EXPECT_NE(logText().find("默认路由(route)添加失败: exit status 1 The object already exists."), std::string::npos);
}

TEST(TunRouter, BothDefaultRouteCommandsFailingIsAnErrorButBypassesStayKnown) {
  FakeSystem system;
  system.failing = {kRouteDefault, kNetshDefault};
  TunRouter router(system.deps());

  // Setup fails, yet the resolver routes it added are still remembered for teardown.
  auto result = router.setupTunRouting("");
  ASSERT_FALSE(result);
  EXPECT_EQ(result.error().message, "默认路由添加失败，流量不会走隧道");
  EXPECT_NE(logText().find("默认路由(netsh)添加失败: exit status 1"), std::string::npos);
  EXPECT_NE(logText().find("默认路由=false"), std::string::npos);

  // The default route the client did not add (the core's own) is left alone.
  system.ran.clear();
  router.teardownTunRouting();
  // No default route delete runs, since neither form succeeded.
  EXPECT_EQ(system.ranTexts(), (Args{"route delete 223.5.5.5", "route delete 119.29.29.29", kResetDns}));
}

TEST(TunRouter, AdapterThatNeverAppearsChangesNothing) {
  FakeSystem system;
  // Large enough that the adapter never appears within the wait.
  system.lookupsUntilAdapter = 1'000'000;
  TunRouter router(system.deps());

  auto result = router.setupTunRouting("203.0.113.7");
  ASSERT_FALSE(result);
  EXPECT_EQ(result.error().message, "找不到网卡 xray0");
  // Not even the address step runs when the adapter is never found.
  EXPECT_TRUE(system.ran.empty());
  // Looked once a second for a minute, the last look at the deadline.
  EXPECT_EQ(system.adapterLookups, 61);
  EXPECT_NE(logText().find("等待隧道网卡超时：找不到网卡 xray0（内核输出：tun up failed | exiting）"), std::string::npos);

  router.teardownTunRouting();
  EXPECT_TRUE(system.ran.empty());
}

TEST(TunRouter, WaitsForTheAdapterToAppear) {
  FakeSystem system;
  system.lookupsUntilAdapter = 3;
  TunRouter router(system.deps());
  ASSERT_TRUE(router.setupTunRouting(""));
  // Three failed lookups plus the one that found the adapter.
  EXPECT_EQ(system.adapterLookups, 4);
}

TEST(TunRouter, SecondSetupWithoutTeardownStillRemovesTheFirstRoutes) {
  FakeSystem system;
  system.names["a.example"] = {"203.0.113.7"};
  system.names["b.example"] = {"203.0.113.9"};
  TunRouter router(system.deps());
  ASSERT_TRUE(router.setupTunRouting("a.example"));
  // The resolvers' routes exist already this time.
  system.failing = {hostRoute("223.5.5.5"), hostRoute("119.29.29.29"), kRouteDefault, kNetshDefault};
  // The second setup's resolver and default route adds fail, so it returns an error while still
  // adding the route for b.example.
  EXPECT_FALSE(router.setupTunRouting("b.example"));

  system.ran.clear();
  router.teardownTunRouting();
  // Teardown covers both setups: the first setup's default route and node route, the resolvers
  // once, then the second node's route; the failed re-adds add nothing.
  EXPECT_EQ(system.ranTexts(),
            (Args{"route delete 0.0.0.0 if 41", "route delete 203.0.113.7", "route delete 223.5.5.5",
                  "route delete 119.29.29.29", "route delete 203.0.113.9", kResetDns}));
}

}  // namespace
}  // namespace kv::sysnet
