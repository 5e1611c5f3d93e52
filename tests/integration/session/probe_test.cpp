// The probe on the real road: through the stand-in core's probe inbound and
// Debian's v2ray to the reference panel's trace page over HTTPS.
#include "session/probe.h"

#include <gtest/gtest.h>

#include <array>
#include <future>

#include "probe_rig.h"

namespace kv::session {
namespace {

using test::ProbeRig;

class ProbeRoad : public ::testing::TestWithParam<bool> {
 protected:
  void SetUp() override {
    if (auto reason = ProbeRig::unavailableReason(); !reason.empty()) GTEST_SKIP() << reason;
    rig_ = std::make_unique<ProbeRig>(GetParam());
    settings_.url = rig_->traceUrl();
  }

  ProbeRig& rig() { return *rig_; }
  std::int64_t probeOnce() { return probe(rig_->core(), settings_); }

  ProbeSettings settings_;

 private:
  std::unique_ptr<ProbeRig> rig_;
};

TEST_P(ProbeRoad, MeasuresTheExchangeThroughTheTunnel) {
  EXPECT_GT(probeOnce(), 0) << rig().core().ConsoleTail(4) << rig().node().log();
  EXPECT_EQ(rig().panel().requests("/cdn-cgi/trace").size(), 1u);
  // The exchange went through the core's proxy outbound, not straight to the panel.
  auto counters = rig().core().readCounters();
  ASSERT_TRUE(counters) << counters.error().message;
  EXPECT_GT(counters.value().uplink, 0);
  EXPECT_GT(counters.value().downlink, 0);
}

TEST_P(ProbeRoad, ProbesRunningTogetherAllSucceed) {
  std::array<std::future<std::int64_t>, 3> answers;
  for (auto& answer : answers) answer = std::async(std::launch::async, [this] { return probeOnce(); });
  for (auto& answer : answers) EXPECT_GT(answer.get(), 0);
}

TEST_P(ProbeRoad, PageAnsweringOtherThan200Fails) {
  rig().panel().addRule({{"path", "/cdn-cgi/trace"}, {"status", 503}, {"body", "unavailable"}});
  EXPECT_EQ(probeOnce(), -1);
}

TEST_P(ProbeRoad, DeadNodeFails) {
  rig().node().stop();
  EXPECT_EQ(probeOnce(), -1);
}

// The system's trust store decides: a page whose certificate it does not vouch for fails.
TEST_P(ProbeRoad, PageWithAnUntrustedCertificateFails) {
  test::TempDir foreignCa;
  test::PanelProcess foreign(test::makeForeignCerts(foreignCa));
  settings_.url = "https://127.0.0.1:" + ProbeRig::portOf(foreign.primary()) + "/cdn-cgi/trace";
  EXPECT_EQ(probeOnce(), -1);
  EXPECT_EQ(foreign.requests("/cdn-cgi/trace").size(), 0u);
}

TEST_P(ProbeRoad, CancelledProbeFails) {
  CancelScope scope;
  scope.cancel();
  settings_.cancel = &scope;
  EXPECT_EQ(probeOnce(), -1);
}

INSTANTIATE_TEST_SUITE_P(Node, ProbeRoad, ::testing::Values(false, true),
                         [](const ::testing::TestParamInfo<bool>& param) { return param.param ? "Tls" : "Plain"; });

}  // namespace
}  // namespace kv::session
