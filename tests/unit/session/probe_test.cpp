// The probe's own decisions, without a core: no probe port means no attempt, and
// the page's host reaches the proxy exactly as the URL gives it.
#include "session/probe.h"

#include <gtest/gtest.h>

#include <ostream>
#include <string>

#include "scripted_proxy.h"
#include "support/case_names.h"
#include "support/temp_dir.h"

namespace kv::session {
namespace {

using test::bytes;
using test::ScriptedProxy;

using test::ByLabel;
using test::PrintTo;

class ProbeTest : public ::testing::Test {
 protected:
  core::CoreManager& core(int probePort) {
    manager_.setPorts(0, probePort);
    return manager_;
  }

 private:
  test::TempDir dir_;
  core::CoreManager manager_{realClock(), dir_ / "core", dir_.path()};
};

TEST_F(ProbeTest, WithoutAProbePortNothingIsOpened) {
  ScriptedProxy page({});
  ProbeSettings settings;
  settings.url = "https://127.0.0.1:" + std::to_string(page.port()) + "/cdn-cgi/trace";
  EXPECT_EQ(probe(core(0), settings), -1);
  EXPECT_FALSE(page.accepted());
}

struct PageCase {
  const char* label;
  std::string url;
  std::string request;  // the CONNECT request the proxy gets
};

class ProbeTarget : public ProbeTest, public ::testing::WithParamInterface<PageCase> {};

// The host goes to the proxy as written in the URL (a name unresolved), and a
// proxy that refuses the connection makes the probe fail.
TEST_P(ProbeTarget, ReachesTheProxyAsWritten) {
  ScriptedProxy proxy({.reply = bytes({0x05, 0x04, 0x00, 0x01, 0, 0, 0, 0, 0, 0})});
  ProbeSettings settings;
  settings.url = GetParam().url;
  EXPECT_EQ(probe(core(proxy.port()), settings), -1);
  EXPECT_EQ(proxy.received(), bytes({0x05, 0x01, 0x00}) + GetParam().request);
}

INSTANTIATE_TEST_SUITE_P(
    Pages, ProbeTarget,
    ::testing::Values(
        PageCase{"NameOnTheDefaultPort", "https://trace.probe.invalid/cdn-cgi/trace",
                 bytes({0x05, 0x01, 0x00, 0x03, 19}) + "trace.probe.invalid" + bytes({0x01, 0xBB})},
        PageCase{"IPv4WithPort", "https://192.0.2.9:8443/cdn-cgi/trace",
                 bytes({0x05, 0x01, 0x00, 0x01, 192, 0, 2, 9, 0x20, 0xFB})},
        PageCase{"IPv6", "https://[2001:db8::9]/cdn-cgi/trace",
                 bytes({0x05, 0x01, 0x00, 0x04, 0x20, 0x01, 0x0D, 0xB8, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 9, 0x01,
                        0xBB})}),
    ByLabel());

TEST_F(ProbeTest, ProxyRefusingTheMethodFailsTheProbe) {
  ScriptedProxy proxy({.greetingAnswer = bytes({0x05, 0xFF})});
  ProbeSettings settings;
  settings.url = "https://trace.probe.invalid/cdn-cgi/trace";
  EXPECT_EQ(probe(core(proxy.port()), settings), -1);
}

}  // namespace
}  // namespace kv::session
