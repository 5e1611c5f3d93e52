/*
 * Drives HelperService with a Runner that records each command instead of running it, a FakeCore
 * that writes its stop into the same list, and a ChangeRecord file in a temporary directory.
 * Requests go in through handle with a client id. The tests check which client owns the tunnel,
 * and that the record holds only routes this service actually added. They also check that
 * clientGone stops the owner's core, then undoes each recorded change once and leaves the record
 * empty.
 */
#include "helper_service.h"

#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include <set>
#include <string>
#include <vector>

#include "support/temp_dir.h"
#include "tunhelper/tun_steps.h"

namespace kv::tunhelper {
namespace {

using ::testing::ElementsAre;

// The commands the service ran; adds of an address in `existing` fail as "File exists" does.
struct Runner {
  // Space-joined text of every command, plus the "core stop" entries FakeCore writes into it.
  std::vector<std::string> ran;
  std::set<std::string> existing;

  platform::CommandOutcome operator()(const sysnet::CommandLine& command) {
    std::string line = command.program;
    for (const auto& argument : command.arguments) line += " " + argument;
    ran.push_back(line);
    platform::CommandOutcome outcome;
    // The size check guards the index; only commands shaped like "route add <destination>" can
    // fail, so deletes always succeed.
    if (command.arguments.size() > 2 && command.arguments[1] == "add" && existing.count(command.arguments[2]) != 0) {
      outcome.error = makeError("RTNETLINK answers: File exists");
    }
    return outcome;
  }
};

// The core as the service drives it; its stop is written into the runner's list, so the
// order of a teardown shows.
struct FakeCore final : CoreHost {
  // Holds a reference to the runner's list, which must outlive the core.
  explicit FakeCore(std::vector<std::string>& log) : ran(log) {}
  Result<std::filesystem::path> prepare() override { return std::filesystem::path("/var/lib/kv/core/xray"); }
  Result<int> start(const std::string& config, int console) override {
    // Records the config text and console number; pid 4242 then marks the core as running.
    ran.push_back("core start " + config + " console " + std::to_string(console));
    pid = 4242;
    return pid;
  }
  void stop() override {
    // Only a running core logs a stop, so stopping twice writes a single entry.
    if (pid != 0) ran.push_back("core stop");
    pid = 0;
  }
  std::optional<int> running() override { return pid != 0 ? std::optional<int>(pid) : std::nullopt; }

  std::vector<std::string>& ran;
  int pid = 0;
};

// A Tun request for one step, with an empty config and pid 0.
Request step(TunStep tunStep, std::string address = {}, std::string gateway = {}) {
  return {Operation::Tun, {tunStep, std::move(address), std::move(gateway)}, {}, 0};
}
Request coreRequest(Operation op, std::string config = {}, int pid = 0) { return {op, {}, std::move(config), pid}; }

class HelperServiceTest : public ::testing::Test {
 protected:
  // Member order matters: dir_ exists before record_ names a file in it, and runner_ is built
  // before core_ takes a reference to its list.
  test::TempDir dir_;
  sysnet::ChangeRecord record_{dir_ / "changes.json"};
  Runner runner_;
  FakeCore core_{runner_.ran};
  // The last callback ignores the text it is given.
  HelperService service_{record_, core_, [this](const sysnet::CommandLine& command) { return runner_(command); },
                         [](const std::string&) {}};
};

TEST_F(HelperServiceTest, WhenItsClientGoesEverythingItAddedIsTakenBackAndNothingElse) {
  runner_.existing = {"198.51.100.1/32"};  // a route that was there before: not ours to remove
  for (const auto& request : {step(TunStep::SetAddress), step(TunStep::AddHostRoute, "203.0.113.7", "10.0.0.1"),
                              step(TunStep::AddHostRoute, "198.51.100.1", "10.0.0.1"),
                              step(TunStep::AddDefaultRoute), step(TunStep::SetDns)}) {
    (void)service_.handle(1, request);
  }
  // Only the route this service actually added appears in the host route list.
  EXPECT_THAT(record_.read().hostRoutes, ElementsAre("203.0.113.7"));
  runner_.ran.clear();

  service_.clientGone(1);
  // Undo order is default route, host route, then DNS; the address step has no undo, so nothing
  // runs for it.
  EXPECT_THAT(runner_.ran, ElementsAre("ip route del default dev xray0 metric 1", "ip route del 203.0.113.7/32 metric 1",
                                       "resolvectl revert xray0"));
  EXPECT_TRUE(record_.read().empty());
  runner_.ran.clear();
  service_.clientGone(1);  // gone twice: nothing left to do
  EXPECT_TRUE(runner_.ran.empty());
}

TEST_F(HelperServiceTest, ASecondClientIsRefusedUntilTheFirstHasGone) {
  ASSERT_TRUE(service_.handle(1, step(TunStep::AddHostRoute, "203.0.113.7", "10.0.0.1")).ok);
  // Client 2 is refused even for a delete while client 1 owns the tunnel.
  auto refused = service_.handle(2, step(TunStep::DeleteHostRoute, "203.0.113.7"));
  EXPECT_FALSE(refused.ok);
  EXPECT_EQ(refused.error, "另一个客户端正在使用隧道");
  service_.clientGone(2);  // not the owner: changes nothing
  EXPECT_THAT(record_.read().hostRoutes, ElementsAre("203.0.113.7"));

  service_.clientGone(1);
  // Once the owner has gone, ownership is free and client 2 is accepted.
  EXPECT_TRUE(service_.handle(2, step(TunStep::AddDefaultRoute)).ok);
}

TEST_F(HelperServiceTest, AClientsOwnDeletesAreStruckOffSoTheyAreNotUndoneAgain) {
  (void)service_.handle(1, step(TunStep::AddHostRoute, "203.0.113.7", "10.0.0.1"));
  (void)service_.handle(1, step(TunStep::AddDefaultRoute));
  (void)service_.handle(1, step(TunStep::DeleteDefaultRoute));
  (void)service_.handle(1, step(TunStep::DeleteHostRoute, "203.0.113.7"));
  // Each delete removes its matching recorded add, which leaves nothing for clientGone to undo.
  EXPECT_TRUE(record_.read().empty());
  runner_.ran.clear();
  service_.clientGone(1);
  EXPECT_TRUE(runner_.ran.empty());
}

TEST_F(HelperServiceTest, AClientsCoreEndsBeforeItsRoutesAreTakenBackAndOnlyItsOwnerDrivesIt) {
  (void)service_.handle(1, step(TunStep::AddHostRoute, "203.0.113.7", "10.0.0.1"));
  // The third handle argument travels with the request; the start reply carries FakeCore's pid.
  auto started = service_.handle(1, coreRequest(Operation::StartCore, "{}"), 7);
  ASSERT_TRUE(started.ok) << started.error;
  EXPECT_EQ(started.data.value("pid", 0), 4242);
  auto status = service_.handle(1, coreRequest(Operation::CoreStatus));
  EXPECT_TRUE(status.data.value("running", false));

  for (Operation op : {Operation::StartCore, Operation::StopCore, Operation::CoreStatus, Operation::PrepareCore}) {
    // Every core operation from the other client is refused, even one that names the running pid.
    auto refused = service_.handle(2, coreRequest(op, "{}", 4242), 8);
    EXPECT_FALSE(refused.ok);
    EXPECT_EQ(refused.error, "另一个客户端正在使用隧道");
  }
  EXPECT_EQ(core_.pid, 4242) << "another client cannot end the owner's core";

  // The stop names pid 4141, not the running 4242, yet the reply still reports success.
  ASSERT_TRUE(service_.handle(1, coreRequest(Operation::StopCore, {}, 4141)).ok);
  EXPECT_EQ(core_.pid, 4242) << "a stop for an earlier core leaves the running one";

  runner_.ran.clear();
  service_.clientGone(1);
  // The core is stopped before the route is deleted.
  EXPECT_THAT(runner_.ran, ElementsAre("core stop", "ip route del 203.0.113.7/32 metric 1"));
}

}  // namespace
}  // namespace kv::tunhelper
