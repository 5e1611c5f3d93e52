// The whole road of one connection for end-to-end tests: a private network namespace
// entered before any thread starts, Debian's v2ray as the node, the reference panel
// serving it, and a client wired against both (support/client_rig.h).
#pragma once

#include <gtest/gtest.h>
#include <stdlib.h>

#include <memory>
#include <string>
#include <vector>

#include "integration/api/panel_process.h"
#include "platform/command.h"
#include "platform/timing.h"
#include "support/client_rig.h"
#include "support/fake_clocks.h"
#include "support/private_network.h"
#include "support/temp_dir.h"
#include "support/v2ray_node.h"

namespace kv::test {

// Why this process could not get a network of its own; empty when it has one. The
// first call enters it, and points the desktop's proxy settings, the probe's system
// trust store and the curl program at the test's own.
inline const std::string& privateNetworkProblem() {
  static const std::string problem = [] {
    std::string reason = enterPrivateNetwork();
    const std::string ca = std::string(KV_TEST_DEVCA_DIR) + "/ca.pem";
    ::setenv("GSETTINGS_BACKEND", "keyfile", 1);
    ::setenv("SSL_CERT_FILE", ca.c_str(), 1);
    ::setenv("CURL_CA_BUNDLE", ca.c_str(), 1);
    return reason;
  }();
  return problem;
}

// Runs before main, while the process has one thread; every case runs in a process of its own.
inline const bool kPrivateNetworkEntered = (privateNetworkProblem(), true);

inline std::string mainRoutes() {
  return platform::runCapture("ip", {"-4", "route", "show", "table", "main"}).output;
}

// Periods of the session pass this many times faster than in the product.
inline constexpr int kRigTimeFactor = 10;

class ConnectionRigTest : public ::testing::Test {
 protected:
  void SetUp() override {
    if (!privateNetworkProblem().empty()) GTEST_SKIP() << privateNetworkProblem();
    if (std::string reason = V2rayNode::unavailableReason(KV_V2RAY_EXE); !reason.empty()) GTEST_SKIP() << reason;
    node = std::make_unique<V2rayNode>(KV_V2RAY_EXE, dir.path());
    panel = std::make_unique<PanelProcess>(
        buildCerts(), std::vector<std::string>{"--node-address", "127.0.0.1", "--node-port", std::to_string(node->port())});
    rig = std::make_unique<ClientRig>(*panel, dir / "home", KV_TESTCORE_PATH, clock);
  }

  TempDir dir;
  test::FastClock clock{kRigTimeFactor};
  std::unique_ptr<V2rayNode> node;
  std::unique_ptr<PanelProcess> panel;
  std::unique_ptr<ClientRig> rig;
};

}  // namespace kv::test
