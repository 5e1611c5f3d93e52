/*
 * Checks that helperTunCommands and linuxTunCommands agree. Each command the helper set builds
 * must parse back through tunRequestFrom into a request whose commandFor equals the Linux set's
 * own command. It also checks which helper command lines are refused, and which steps undoOf pairs
 * with an undo.
 */
#include "tunhelper/tun_steps.h"

#include <gtest/gtest.h>

namespace kv::tunhelper {
namespace {

// What the router asks of the helper's command set arrives at the helper as the request that
// makes the Linux command set's own command, and nothing else.
TEST(HelperTunSteps, EachClientCommandBecomesTheLinuxCommandItStandsFor) {
  const auto& viaHelper = helperTunCommands();
  const auto& direct = sysnet::linuxTunCommands();
  // Pairs of the helper-set command and the Linux-set command for the same step and arguments.
  const std::pair<sysnet::CommandLine, sysnet::CommandLine> cases[] = {
      {viaHelper.setAddress(), direct.setAddress()},
      {viaHelper.addHostRoute("203.0.113.7", "192.168.1.1"), direct.addHostRoute("203.0.113.7", "192.168.1.1")},
      {viaHelper.addDefaultRoute(7), direct.addDefaultRoute(7)},
      {viaHelper.addDefaultRouteOtherWay(), direct.addDefaultRouteOtherWay()},
      {viaHelper.setDns(), direct.setDns()},
      {viaHelper.deleteDefaultRoute(7), direct.deleteDefaultRoute(7)},
      {viaHelper.deleteHostRoute("203.0.113.7"), direct.deleteHostRoute("203.0.113.7")},
      {viaHelper.resetDns(), direct.resetDns()},
  };
  for (const auto& [asked, expected] : cases) {
    auto request = tunRequestFrom(asked);
    // The first argument is the step name, used to label failures.
    ASSERT_TRUE(request) << asked.arguments.at(0);
    // Equal CommandLines need the same program and every argument to match.
    EXPECT_EQ(commandFor(*request), expected) << asked.arguments.at(0);
  }
}

TEST(HelperTunSteps, CommandsThatAreNoRequestAreRefused) {
  const sysnet::CommandLine refused[] = {
      {"ip", {"route", "add", "default", "dev", "eth0"}},                  // not the helper's
      {kHelperProgram, {}},                                                // no step
      {kHelperProgram, {"addHostRoute", "203.0.113.7"}},                   // no gateway
      {kHelperProgram, {"addHostRoute", "203.0.113.7", "gw", "extra"}},    // too many
      {kHelperProgram, {"deleteHostRoute", "203.0.113.7/0"}},              // not an address
  };
  for (const auto& command : refused) EXPECT_FALSE(tunRequestFrom(command)) << command.program;
}

TEST(HelperTunSteps, EveryAddingStepHasTheUndoThatRemovesIt) {
  // The undo of a host route add keeps the address and drops the gateway.
  EXPECT_EQ(undoOf({TunStep::AddHostRoute, "203.0.113.7", "192.168.1.1"}),
            (TunRequest{TunStep::DeleteHostRoute, "203.0.113.7", ""}));
  EXPECT_EQ(undoOf({TunStep::AddDefaultRoute, "", ""}), (TunRequest{TunStep::DeleteDefaultRoute, "", ""}));
  // Both default route forms share the same undo.
  EXPECT_EQ(undoOf({TunStep::AddDefaultRouteOtherWay, "", ""}), (TunRequest{TunStep::DeleteDefaultRoute, "", ""}));
  EXPECT_EQ(undoOf({TunStep::SetDns, "", ""}), (TunRequest{TunStep::ResetDns, "", ""}));
  // These four steps yield no undo, whatever address they carry.
  for (auto step : {TunStep::SetAddress, TunStep::DeleteHostRoute, TunStep::DeleteDefaultRoute, TunStep::ResetDns}) {
    EXPECT_FALSE(undoOf({step, "203.0.113.7", ""})) << tunStepName(step);
  }
}

}  // namespace
}  // namespace kv::tunhelper
