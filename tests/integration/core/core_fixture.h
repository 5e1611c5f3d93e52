// A core manager in a folder of the test's own, driving the stand-in core.
#pragma once

#include <gtest/gtest.h>
#include <stdlib.h>

#include <nlohmann/json.hpp>
#include <atomic>
#include <string>
#include <utility>
#include <vector>

#include "core/core_manager.h"
#include "support.h"
#include "support/fake_clocks.h"

namespace kv::test {

// A configuration the stand-in accepts, without the TUN inbound so the host's
// network is left alone.
inline std::string coreConfig(int metricsPort, int probePort, const std::string& nodeAddress = "127.0.0.1",
                              int nodePort = 10086, nlohmann::json stream = {{"network", "tcp"}, {"security", "none"}}) {
  using nlohmann::json;
  json inbounds = json::array();
  // A non-positive probePort leaves the inbound list empty, so coreConfig(0, 0) gives a
  // configuration with no inbounds at all.
  if (probePort > 0) {
    inbounds.push_back({{"tag", "probe"}, {"listen", "127.0.0.1"}, {"port", probePort}, {"protocol", "socks"},
                        {"settings", {{"auth", "noauth"}, {"udp", false}}}});
  }
  json document = {
      {"log", {{"loglevel", "warning"}, {"access", "none"}}},
      {"stats", json::object()},
      {"inbounds", inbounds},
      {"outbounds",
       {{{"tag", "proxy"},
         {"protocol", "vless"},
         {"settings",
          {{"vnext",
            {{{"address", nodeAddress},
              {"port", nodePort},
              {"users", {{{"id", "5f3c1e8a-9b2d-4c7e-8a1f-2d6b0c9e4f71"}, {"encryption", "none"}}}}}}}}},
         {"streamSettings", stream},
         {"mux", {{"enabled", false}}}},
        {{"tag", "direct"}, {"protocol", "freedom"}}}},
      {"dns", {{"servers", {"223.5.5.5"}}, {"hosts", {{"node.panel.internal", "127.0.0.1"}}}}},
  };
  if (metricsPort > 0) document["metrics"] = {{"listen", "127.0.0.1:" + std::to_string(metricsPort)}};
  return document.dump();
}

// Gives each test a TempDir, a CoreManager built on first use with its core folder at dir/core,
// and environment switches that are cleared when the test ends.
class CoreFixture : public ::testing::Test {
 protected:
  void TearDown() override {
    // The manager is released first, while the test's switches are still set; unsetting them
    // afterwards keeps one test's switches from reaching the next test's core.
    manager_.reset();
    for (const auto& name : env_) ::unsetenv(name.c_str());
  }

  // Sets one of the stand-in's own test switches for this test.
  void coreEnv(const std::string& name, const std::string& value) {
    ::setenv(name.c_str(), value.c_str(), 1);
    // Every name is remembered, duplicates included, so TearDown unsets each one; unsetting a name
    // twice does no harm.
    env_.push_back(name);
  }

  // Only the first call uses the clock: later calls return the same manager and ignore their
  // argument, so a test that needs a special clock must pass it on that first call.
  core::CoreManager& manager(const Clock& clock = realClock()) {
    if (!manager_) {
      manager_ = std::make_unique<core::CoreManager>(clock, dir / "core", dir.path());
      // Points the manager at the test core executable and a configuration path inside dir/core; a
      // test may call setPaths again to point elsewhere.
      manager_->setPaths(KV_TESTCORE_PATH, dir / "core" / "config.json");
    }
    return *manager_;
  }

  TempDir dir;

 private:
  std::unique_ptr<core::CoreManager> manager_;
  std::vector<std::string> env_;
};

}  // namespace kv::test
