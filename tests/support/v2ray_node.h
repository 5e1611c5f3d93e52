// Debian's v2ray as the VLESS node of a test: listening on a free loopback port,
// over plain TCP or TLS, sending whatever it carries straight on (freedom outbound).
#pragma once

#include <arpa/inet.h>
#include <netinet/in.h>
#include <sys/socket.h>
#include <unistd.h>

#include <chrono>
#include <filesystem>
#include <memory>
#include <nlohmann/json.hpp>
#include <optional>
#include <stdexcept>
#include <string>
#include <thread>

#include "core/core_manager.h"
#include "platform/child_process.h"
#include "support/temp_dir.h"

namespace kv::test {

// The user id the stand-in core's test configurations and the reference panel use.
inline constexpr const char* kNodeUserId = "5f3c1e8a-9b2d-4c7e-8a1f-2d6b0c9e4f71";

// Whether something accepts TCP connections on this loopback port right now.
inline bool loopbackPortOpen(int port) {
  int fd = ::socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0);
  if (fd < 0) return false;
  sockaddr_in address{};
  address.sin_family = AF_INET;
  address.sin_port = htons(static_cast<std::uint16_t>(port));
  address.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
  bool open = ::connect(fd, reinterpret_cast<sockaddr*>(&address), sizeof address) == 0;
  ::close(fd);
  return open;
}

struct V2rayTls {
  std::filesystem::path certificate;  // PEM chain the node presents
  std::filesystem::path key;
  std::string serverName;  // the name clients check the certificate against
};

class V2rayNode {
 public:
  // Why a test cannot have a node here; empty when it can.
  static std::string unavailableReason(const std::filesystem::path& executable) {
    if (executable.empty() || !std::filesystem::exists(executable)) {
      return "v2ray is not installed (scripts/setup.sh installs Debian's v2ray package)";
    }
    return {};
  }

  // Starts the node with its configuration and log in `folder`; throws when it
  // does not come up.
  V2rayNode(const std::filesystem::path& executable, const std::filesystem::path& folder,
            std::optional<V2rayTls> tls = std::nullopt)
      : tls_(std::move(tls)), port_(core::freePort()), log_(folder / "v2ray.log") {
    using nlohmann::json;
    json stream = {{"network", "tcp"}, {"security", "none"}};
    if (tls_) {
      stream = {{"network", "tcp"},
                {"security", "tls"},
                {"tlsSettings",
                 {{"certificates", {{{"certificateFile", tls_->certificate.string()}, {"keyFile", tls_->key.string()}}}}}}};
    }
    json server = {
        {"log", {{"loglevel", "warning"}}},
        {"inbounds",
         {{{"listen", "127.0.0.1"},
           {"port", port_},
           {"protocol", "vless"},
           {"settings", {{"clients", {{{"id", kNodeUserId}}}}, {"decryption", "none"}}},
           {"streamSettings", stream}}}},
        {"outbounds", {{{"protocol", "freedom"}}}},
    };
    std::filesystem::path config = folder / "v2ray.json";
    writeFile(config, server.dump());
    auto started = platform::ChildProcess::start(
        platform::ChildSpec{executable, {"-config", config.string()}, {}, false, log_});
    if (!started) throw std::runtime_error("v2ray did not start: " + started.error().message);
    process_ = std::move(started).value();
    if (!waitUntilListening()) throw std::runtime_error("v2ray did not listen: " + readFile(log_));
  }

  int port() const { return port_; }
  bool tls() const { return tls_.has_value(); }
  std::string log() const { return readFile(log_); }

  // The stream settings of a client of this node (the core's proxy outbound).
  nlohmann::json clientStream() const {
    if (!tls_) return {{"network", "tcp"}, {"security", "none"}};
    return {{"network", "tcp"},
            {"security", "tls"},
            {"tlsSettings", {{"serverName", tls_->serverName}, {"allowInsecure", false}}}};
  }

  // The node goes away, as a dead server would; its port refuses from now on.
  void stop() {
    if (process_) process_->stopTree();
  }

 private:
  bool waitUntilListening() const {
    constexpr auto kStartLimit = std::chrono::seconds(20);  // only catches a hang
    auto until = std::chrono::steady_clock::now() + kStartLimit;
    while (std::chrono::steady_clock::now() < until) {
      if (loopbackPortOpen(port_)) return true;
      if (!process_->running()) return false;
      std::this_thread::sleep_for(std::chrono::milliseconds(20));
    }
    return false;
  }

  std::optional<V2rayTls> tls_;
  int port_;
  std::filesystem::path log_;
  std::unique_ptr<platform::ChildProcess> process_;
};

}  // namespace kv::test
