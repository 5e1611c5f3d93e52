// The reference panel, started per test on free ports.
#pragma once

#include <gtest/gtest.h>

#include <memory>
#include <regex>
#include <string>

#include "net/transport.h"
#include "platform/child_process.h"
#include "support.h"

namespace kv::test {

// Runs the development panel server under KV_NODE_EXE with the development certificate, waits for
// it to announce its port, and offers the pack URL and a control endpoint for behaviour rules; the
// server stays up until stop or destruction.
class Panel {
 public:
  // `corePack` empty: the panel serves no pack (404).
  explicit Panel(const std::filesystem::path& corePack) {
    // Port 0 lets the server choose a free port, which it announces in the READY line read back
    // below.
    std::vector<std::string> args = {KV_DEVPANEL_SERVER, "--cert", std::string(KV_DEVCA_DIR) + "/server.pem", "--key",
                                     std::string(KV_DEVCA_DIR) + "/server.key", "--port", "0", "--quiet"};
    if (!corePack.empty()) {
      args.push_back("--core-pack");
      args.push_back(corePack.string());
    }
    auto child = platform::ChildProcess::start(platform::ChildSpec{KV_NODE_EXE, args, {}, false, dir_ / "panel.out"});
    // On a failed start the panel stays unstarted with port_ at 0, so its URLs name port 0.
    if (!child) {
      ADD_FAILURE() << child.error().message;
      return;
    }
    process_ = std::move(child).value();
    std::smatch match;
    static const std::regex ready("READY https://localhost:([0-9]+)/api/v1");
    // Polls panel.out until the READY line appears; match and port_ are filled from inside the
    // predicate on the pass that matches.
    bool up = waitFor([&] {
      std::string out = readFile(dir_ / "panel.out");
      if (!std::regex_search(out, match, ready)) return false;
      port_ = std::stoi(match[1]);
      return true;
    });
    // Shows the server's whole output, so a crash or a changed READY format can be seen.
    if (!up) ADD_FAILURE() << "panel did not start: " << readFile(dir_ / "panel.out");
  }

  int port() const { return port_; }
  std::string packUrl() const { return "https://localhost:" + std::to_string(port_) + "/downloads/core-linux.zip"; }

  // A behaviour rule through the control endpoint.
  void rule(const std::string& json) {
    const std::string url = "https://localhost:" + std::to_string(port_) + "/__control/rules";
    // The development CA's PEM is added as a private anchor beside the library's root bundle.
    net::Transport transport(net::TrustAnchors{.systemRoots = net::SystemRoots::libraryBundle,
                                               .privateCaPem = readFile(std::string(KV_DEVCA_DIR) + "/ca.pem")});
    auto answer = transport.send(
        net::Request{.method = "POST", .url = url, .headers = {{"Content-Type", "application/json"}}, .body = json},
        net::RequestSettings{});
    ASSERT_TRUE(answer.ok()) << answer.error().message;
    // Any status other than 200 fails the test and prints the rule that was refused.
    EXPECT_EQ(answer.value().status, 200) << json;
  }

  // Drops the child process handle; the cache test calls it before checking that a second
  // ensureCore needs no panel.
  void stop() { process_.reset(); }

 private:
  // Holds panel.out, the server's captured output that the constructor scans for readiness.
  TempDir dir_;
  std::unique_ptr<platform::ChildProcess> process_;
  int port_ = 0;
};

}  // namespace kv::test
