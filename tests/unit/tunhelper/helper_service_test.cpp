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
  std::vector<std::string> ran;
  std::set<std::string> existing;

  platform::CommandOutcome operator()(const sysnet::CommandLine& command) {
    std::string line = command.program;
    for (const auto& argument : command.arguments) line += " " + argument;
    ran.push_back(line);
    platform::CommandOutcome outcome;
    if (command.arguments.size() > 2 && command.arguments[1] == "add" && existing.count(command.arguments[2]) != 0) {
      outcome.error = makeError("RTNETLINK answers: File exists");
    }
    return outcome;
  }
};

Request step(TunStep tunStep, std::string address = {}, std::string gateway = {}) {
  return {Operation::Tun, {tunStep, std::move(address), std::move(gateway)}};
}

class HelperServiceTest : public ::testing::Test {
 protected:
  test::TempDir dir_;
  sysnet::ChangeRecord record_{dir_ / "changes.json"};
  Runner runner_;
  HelperService service_{record_, [this](const sysnet::CommandLine& command) { return runner_(command); },
                         [](const std::string&) {}};
};

TEST_F(HelperServiceTest, WhenItsClientGoesEverythingItAddedIsTakenBackAndNothingElse) {
  runner_.existing = {"198.51.100.1/32"};  // a route that was there before: not ours to remove
  for (const auto& request : {step(TunStep::SetAddress), step(TunStep::AddHostRoute, "203.0.113.7", "10.0.0.1"),
                              step(TunStep::AddHostRoute, "198.51.100.1", "10.0.0.1"),
                              step(TunStep::AddDefaultRoute), step(TunStep::SetDns)}) {
    (void)service_.handle(1, request);
  }
  EXPECT_THAT(record_.read().hostRoutes, ElementsAre("203.0.113.7"));
  runner_.ran.clear();

  service_.clientGone(1);
  EXPECT_THAT(runner_.ran, ElementsAre("ip route del default dev xray0 metric 1", "ip route del 203.0.113.7/32 metric 1",
                                       "resolvectl revert xray0"));
  EXPECT_TRUE(record_.read().empty());
  runner_.ran.clear();
  service_.clientGone(1);  // gone twice: nothing left to do
  EXPECT_TRUE(runner_.ran.empty());
}

TEST_F(HelperServiceTest, ASecondClientIsRefusedUntilTheFirstHasGone) {
  ASSERT_TRUE(service_.handle(1, step(TunStep::AddHostRoute, "203.0.113.7", "10.0.0.1")).ok);
  auto refused = service_.handle(2, step(TunStep::DeleteHostRoute, "203.0.113.7"));
  EXPECT_FALSE(refused.ok);
  EXPECT_EQ(refused.error, "另一个客户端正在使用隧道");
  service_.clientGone(2);  // not the owner: changes nothing
  EXPECT_THAT(record_.read().hostRoutes, ElementsAre("203.0.113.7"));

  service_.clientGone(1);
  EXPECT_TRUE(service_.handle(2, step(TunStep::AddDefaultRoute)).ok);
}

TEST_F(HelperServiceTest, AClientsOwnDeletesAreStruckOffSoTheyAreNotUndoneAgain) {
  (void)service_.handle(1, step(TunStep::AddHostRoute, "203.0.113.7", "10.0.0.1"));
  (void)service_.handle(1, step(TunStep::AddDefaultRoute));
  (void)service_.handle(1, step(TunStep::DeleteDefaultRoute));
  (void)service_.handle(1, step(TunStep::DeleteHostRoute, "203.0.113.7"));
  EXPECT_TRUE(record_.read().empty());
  runner_.ran.clear();
  service_.clientGone(1);
  EXPECT_TRUE(runner_.ran.empty());
}

}  // namespace
}  // namespace kv::tunhelper
