// The whole road of one probe on loopback: the reference panel serving the trace
// page, Debian's v2ray as the VLESS node, and the stand-in core started by a real
// core manager with its probe inbound. Shared by the tests and the benchmark.
#pragma once

#include <stdlib.h>

#include <filesystem>
#include <memory>
#include <optional>
#include <string>

#include "core/core_manager.h"
#include "integration/api/panel_process.h"
#include "support/probe_core_config.h"
#include "support/temp_dir.h"
#include "support/v2ray_node.h"

namespace kv::test {

class ProbeRig {
 public:
  // Why the rig cannot be built on this machine; empty when it can.
  static std::string unavailableReason() {
    std::string node = KV_TEST_NODE_EXE;
    if (node.empty() || !std::filesystem::exists(node)) return "node is not installed (scripts/setup.sh installs it)";
    return V2rayNode::unavailableReason(KV_V2RAY_EXE);
  }

  static std::filesystem::path devCa() { return std::filesystem::path(KV_TEST_DEVCA_DIR) / "ca.pem"; }

  // Throws when a piece does not come up.
  explicit ProbeRig(bool tlsNode) {
    // The probe trusts the system's store only; here that store is the development CA.
    ::setenv("SSL_CERT_FILE", devCa().c_str(), 1);
    panel_ = std::make_unique<PanelProcess>(buildCerts());
    std::optional<V2rayTls> tls;
    if (tlsNode) {
      const std::filesystem::path ca = KV_TEST_DEVCA_DIR;
      tls = V2rayTls{ca / "server.pem", ca / "server.key", "localhost"};
    }
    node_ = std::make_unique<V2rayNode>(KV_V2RAY_EXE, dir_.path(), tls);
    core_ = std::make_unique<core::CoreManager>(realClock(), dir_ / "core", dir_.path());
    core_->setPaths(KV_TESTCORE_PATH, dir_ / "core" / "config.json");
    const auto [metricsPort, probePort] = core::twoFreePorts();
    core_->setPorts(metricsPort, probePort);
    auto started = core_->Start(probeCoreConfig(core_->metricsPort(), core_->probePort(), node_->port(), kNodeUserId,
                                                node_->clientStream()));
    if (!started) throw std::runtime_error("the stand-in core did not start: " + started.error().message);
  }

  ~ProbeRig() {
    core_.reset();
    node_.reset();
    panel_.reset();
    ::unsetenv("SSL_CERT_FILE");
  }

  ProbeRig(const ProbeRig&) = delete;
  ProbeRig& operator=(const ProbeRig&) = delete;

  core::CoreManager& core() { return *core_; }
  PanelProcess& panel() { return *panel_; }
  V2rayNode& node() { return *node_; }
  const TempDir& dir() const { return dir_; }

  // The panel's trace page by its address, so nothing but the node needs to resolve a name.
  std::string traceUrl() const { return "https://127.0.0.1:" + portOf(panel_->primary()) + "/cdn-cgi/trace"; }

  static std::string portOf(const std::string& base) {
    auto colon = base.rfind(':');
    auto slash = base.find('/', colon);
    return base.substr(colon + 1, slash - colon - 1);
  }

 private:
  TempDir dir_;
  std::unique_ptr<PanelProcess> panel_;
  std::unique_ptr<V2rayNode> node_;
  std::unique_ptr<core::CoreManager> core_;
};

}  // namespace kv::test
