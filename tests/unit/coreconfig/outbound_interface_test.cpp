/*
 * Checks how an outbound network interface from xrayOptions::iface reaches the core configuration:
 * directOutbound builds the freedom outbound, and applyOutboundInterface adds socket options to
 * existing stream settings. The name is trimmed first, and a name that is blank after trimming
 * adds no binding.
 */
#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include <string>

#include "coreconfig/outbound_interface.h"
#include "json_matchers.h"

namespace kv::coreconfig {
namespace {

using testing_support::JsonEq;

// Builds options in which only the interface name is set, leaving every other option at its
// default.
xrayOptions bound(std::string iface) {
  xrayOptions options;
  options.iface = std::move(iface);
  return options;
}

// The members a binding adds to sockopt: the trimmed name, fast open, no-delay and fixed
// keep-alive timings.
const Json kBinding = {{"interface", "eth0"},      {"tcpFastOpen", true},
                       {"tcpNoDelay", true},       {"tcpKeepAliveInterval", 15},
                       {"tcpKeepAliveIdle", 30}};

// The direct outbound always carries keep-alive socket options with UseIPv4. Only a non-blank name
// adds "interface".
TEST(DirectOutbound, FreedomWithKeepAliveAndOptionalInterface) {
  Json expected = Json::parse(R"({
    "tag": "direct", "protocol": "freedom",
    "streamSettings": {"sockopt": {"domainStrategy": "UseIPv4", "tcpNoDelay": true,
                                   "tcpFastOpen": true, "tcpKeepAliveIdle": 30,
                                   "tcpKeepAliveInterval": 15}}})");
  EXPECT_THAT(directOutbound(bound("")), JsonEq(expected));
  EXPECT_THAT(directOutbound(bound(" \t")), JsonEq(expected));

  expected["streamSettings"]["sockopt"]["interface"] = "eth0";
  EXPECT_THAT(directOutbound(bound("eth0")), JsonEq(expected));
  EXPECT_THAT(directOutbound(bound(" eth0 ")), JsonEq(expected));
}

TEST(ApplyOutboundInterface, BlankNameChangesNothing) {
  Json settings = {{"network", "tcp"}};
  applyOutboundInterface(settings, bound("  "));
  EXPECT_THAT(settings, JsonEq(Json({{"network", "tcp"}})));
}

TEST(ApplyOutboundInterface, AddsSocketOptionsWithTheTrimmedName) {
  Json settings = {{"network", "tcp"}};
  applyOutboundInterface(settings, bound(" eth0\n"));
  EXPECT_THAT(settings, JsonEq(Json({{"network", "tcp"}, {"sockopt", kBinding}})));
}

// Members already in sockopt, such as "mark", stay, and the binding members are added beside them.
TEST(ApplyOutboundInterface, KeepsMembersAlreadyInSockopt) {
  Json settings = {{"network", "ws"}, {"sockopt", {{"domainStrategy", "UseIP"}, {"mark", 255}}}};
  applyOutboundInterface(settings, bound("eth0"));
  Json expected = kBinding;
  expected["domainStrategy"] = "UseIP";
  expected["mark"] = 255;
  EXPECT_THAT(settings["sockopt"], JsonEq(expected));
}

// A sockopt that is not an object is replaced by the binding members alone.
TEST(ApplyOutboundInterface, ReplacesASockoptThatIsNotAnObject) {
  Json settings = {{"sockopt", "junk"}};
  applyOutboundInterface(settings, bound("eth0"));
  EXPECT_THAT(settings["sockopt"], JsonEq(kBinding));
}

}  // namespace
}  // namespace kv::coreconfig
