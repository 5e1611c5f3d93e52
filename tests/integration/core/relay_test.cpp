// The stand-in core's probe inbound carried to a node over VLESS: against a
// small VLESS end written here (which shows the request bytes), and against
// Debian's v2ray as the real server end.
#include <arpa/inet.h>
#include <gmock/gmock.h>
#include <gtest/gtest.h>
#include <netinet/in.h>
#include <sys/socket.h>

#include <atomic>
#include <vector>

#include "core_fixture.h"
#include "support/loopback_listener.h"
#include "platform/child_process.h"

namespace kv::core {
namespace {

using test::CoreFixture;
using test::coreConfig;
using test::waitFor;

// Owns one descriptor and closes it on destruction; copying is deleted because a move constructor
// is declared, and a moved-from Socket holds -1.
class Socket {
 public:
  explicit Socket(int fd = -1) : fd_(fd) {}
  Socket(Socket&& other) noexcept : fd_(std::exchange(other.fd_, -1)) {}
  ~Socket() {
    if (fd_ >= 0) ::close(fd_);
  }
  int fd() const { return fd_; }
  // A short send fails the test; MSG_NOSIGNAL turns a write to a closed peer into an error instead
  // of SIGPIPE. An ASSERT in this void member returns only from send, not from the test.
  void send(const std::string& bytes) const { ASSERT_EQ(::send(fd_, bytes.data(), bytes.size(), MSG_NOSIGNAL), static_cast<ssize_t>(bytes.size())); }
  // Reads until count bytes arrive, the peer closes, an error occurs or the receive timeout
  // expires; the result is cut to what arrived, so a short reply shows up as a mismatch in the
  // caller's comparison.
  std::string receive(std::size_t count) const {
    std::string bytes(count, '\0');
    std::size_t got = 0;
    while (got < count) {
      ssize_t n = ::recv(fd_, bytes.data() + got, count - got, 0);
      if (n <= 0) break;
      got += static_cast<std::size_t>(n);
    }
    bytes.resize(got);
    return bytes;
  }

 private:
  int fd_;
};

// Returns a Socket holding -1 when connect fails, which lets waitFor poll a port until something
// listens on it.
Socket connectTo(int port) {
  int fd = ::socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0);
  sockaddr_in address{};
  address.sin_family = AF_INET;
  address.sin_port = htons(static_cast<uint16_t>(port));
  address.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
  timeval limit{20, 0};  // only catches a hang
  ::setsockopt(fd, SOL_SOCKET, SO_RCVTIMEO, &limit, sizeof limit);
  if (::connect(fd, reinterpret_cast<sockaddr*>(&address), sizeof address) != 0) {
    ::close(fd);
    return Socket();
  }
  return Socket(fd);
}

// A loopback listener whose connections are served one by one on a thread.
class Server {
 public:
  // Connections are served one at a time on the thread, which returns at the first failing accept.
  explicit Server(std::function<void(const Socket&)> serve) {
    thread_ = std::thread([this, serve] {
      for (;;) {
        int client = ::accept(listener_.fd(), nullptr, nullptr);
        if (client < 0) return;
        // The Socket is a temporary, so each connection is closed as soon as serve returns.
        serve(Socket(client));
      }
    });
  }
  ~Server() {
    // The listener is shut down before join so the pending accept can fail and the loop can
    // return; joining first could wait forever.
    listener_.shutdown();
    thread_.join();
  }
  int port() const { return listener_.port(); }

 private:
  test::LoopbackListener listener_;
  std::thread thread_;
};

// SOCKS5 CONNECT to host:port through the probe inbound; the open tunnel.
Socket socksConnect(int probePort, const std::string& host, int port) {
  Socket socket = connectTo(probePort);
  // SOCKS5 greeting: version 5, one method offered, no authentication; the reply must select that
  // method.
  socket.send(std::string("\x05\x01\x00", 3));
  EXPECT_EQ(socket.receive(2), std::string("\x05\x00", 2));
  // CONNECT with address type 3, a domain name after its one-byte length, then the port
  // big-endian: port 80 gives the bytes 0 and 80. The host must be shorter than 256 bytes.
  std::string request("\x05\x01\x00\x03", 4);
  request += static_cast<char>(host.size());
  request += host;
  request += static_cast<char>(port >> 8);
  request += static_cast<char>(port & 0xFF);
  socket.send(request);
  // The reply is ten bytes when the bound address is IPv4; only the version and success code are
  // checked.
  std::string reply = socket.receive(10);
  EXPECT_EQ(reply.substr(0, 2), std::string("\x05\x00", 2));
  // Failures above are only EXPECTs, so the socket is returned even after a refused handshake.
  return socket;
}

TEST_F(CoreFixture, ProbeConnectsTravelAsVlessAndAreCounted) {
  std::string header;
  Server node([&](const Socket& client) {
    // version, 16-byte id, add-ons length, command, port, address type, length, name
    header = client.receive(1 + 16 + 1 + 1 + 2 + 1 + 1 + std::string("example.test").size());
    // Two zero bytes answer the request header, then the four payload bytes come back with -echo
    // appended, nine bytes in all.
    client.send(std::string("\x00\x00", 2));
    client.send(client.receive(4) + "-echo");
  });
  auto& core = manager();
  // Two distinct ports, so both the probe inbound and the metrics endpoint are present in the
  // configuration.
  const auto [metricsPort, probePort] = twoFreePorts();
  core.setPorts(metricsPort, probePort);
  // The node is named by the internal alias, resolved through the DNS hosts.
  auto started = core.Start(coreConfig(core.metricsPort(), core.probePort(), "node.panel.internal", node.port()));
  ASSERT_TRUE(started) << started.error().message;

  Socket tunnel = socksConnect(core.probePort(), "example.test", 80);
  tunnel.send("ping");
  EXPECT_EQ(tunnel.receive(9), "ping-echo");
  std::string expected("\x00\x5f\x3c\x1e\x8a\x9b\x2d\x4c\x7e\x8a\x1f\x2d\x6b\x0c\x9e\x4f\x71\x00\x01\x00\x50\x02\x0c", 23);
  // The fixed part is compared byte for byte, with the target name expected right after it.
  EXPECT_EQ(header, expected + "example.test");

  EXPECT_TRUE(waitFor([&] {
    auto counters = core.readCounters();
    // Uplink counts the 4 bytes of ping and downlink the 9 of ping-echo; the counters may lag
    // behind the traffic, hence waitFor.
    return counters && counters.value().uplink == 4 && counters.value().downlink == 9;
  }));
}

TEST_F(CoreFixture, CountersOfAnAnswerWithoutTheProxyEntryAreZero) {
  Server metrics([](const Socket& client) {
    // Only the first bytes of the request are read before answering; the body is padded with
    // spaces to the stated Content-Length of 29.
    client.receive(16);
    client.send("HTTP/1.1 500 Oops\r\nContent-Length: 29\r\nConnection: close\r\n\r\n{\"stats\":{\"outbound\":{}}}    ");
  });
  auto& core = manager();
  core.setPorts(metrics.port(), 0);
  // No core is started: the counters come from whatever answers on the metrics port, and an answer
  // with no proxy entry is expected to give zeros.
  auto counters = core.readCounters();
  ASSERT_TRUE(counters) << counters.error().message;
  EXPECT_EQ(counters.value().uplink, 0);
  EXPECT_EQ(counters.value().downlink, 0);
  EXPECT_FALSE(core.metricsReady());  // not 200
}

// Debian's v2ray as the node: plain VLESS over TCP, and VLESS over TLS with the
// development CA.
class V2rayRelay : public CoreFixture, public ::testing::WithParamInterface<bool> {};

TEST_P(V2rayRelay, CarriesTrafficToTheTarget) {
  const std::string v2ray = KV_V2RAY_EXE;
  if (v2ray.empty() || !std::filesystem::exists(v2ray)) GTEST_SKIP() << "v2ray is not installed (scripts/setup.sh installs it)";
  const bool tls = GetParam();
  Server target([](const Socket& client) { client.send("hello " + client.receive(5)); });

  // The node's port is picked free, and the node is polled with connectTo until it accepts.
  int nodePort = freePort();
  nlohmann::json stream = {{"network", "tcp"}, {"security", "none"}};
  if (tls) {
    stream = {{"network", "tcp"},
              {"security", "tls"},
              {"tlsSettings",
               {{"certificates",
                 {{{"certificateFile", std::string(KV_DEVCA_DIR) + "/server.pem"},
                   {"keyFile", std::string(KV_DEVCA_DIR) + "/server.key"}}}}}}};
  }
  nlohmann::json server = {
      {"log", {{"loglevel", "warning"}}},
      {"inbounds",
       {{{"listen", "127.0.0.1"},
         {"port", nodePort},
         {"protocol", "vless"},
         {"settings", {{"clients", {{{"id", "5f3c1e8a-9b2d-4c7e-8a1f-2d6b0c9e4f71"}}}}, {"decryption", "none"}}},
         {"streamSettings", stream}}}},
      {"outbounds", {{{"protocol", "freedom"}}}},
  };
  test::writeFile(dir / "v2ray.json", server.dump());
  auto node = platform::ChildProcess::start(
      platform::ChildSpec{v2ray, {"-config", (dir / "v2ray.json").string()}, {}, false, dir / "v2ray.log"});
  ASSERT_TRUE(node) << node.error().message;
  ASSERT_TRUE(waitFor([&] { return connectTo(nodePort).fd() >= 0; })) << test::readFile(dir / "v2ray.log");

  nlohmann::json clientStream = {{"network", "tcp"}, {"security", "none"}};
  if (tls) {
    clientStream = {{"network", "tcp"},
                    {"security", "tls"},
                    {"tlsSettings", {{"serverName", "localhost"}, {"allowInsecure", false}, {"fingerprint", "chrome"}}}};
    // Sets SSL_CERT_FILE to the development CA for this process through coreEnv, so the core can
    // verify the node's certificate with allowInsecure off; TearDown unsets it.
    coreEnv("SSL_CERT_FILE", std::string(KV_DEVCA_DIR) + "/ca.pem");
  }
  auto& core = manager();
  const auto [metricsPort, probePort] = twoFreePorts();
  core.setPorts(metricsPort, probePort);
  auto started = core.Start(coreConfig(core.metricsPort(), core.probePort(), "127.0.0.1", nodePort, clientStream));
  ASSERT_TRUE(started) << started.error().message;

  Socket tunnel = socksConnect(core.probePort(), "127.0.0.1", target.port());
  tunnel.send("world");
  // On a mismatch the core's last four console lines are printed.
  EXPECT_EQ(tunnel.receive(11), "hello world") << core.ConsoleTail(4);
  EXPECT_TRUE(waitFor([&] {
    auto counters = core.readCounters();
    // 5 bytes go up for world and 11 come down for hello world.
    return counters && counters.value().uplink == 5 && counters.value().downlink == 11;
  }));
}

INSTANTIATE_TEST_SUITE_P(Security, V2rayRelay, ::testing::Values(false, true),
                         [](const ::testing::TestParamInfo<bool>& param) { return param.param ? "Tls" : "Plain"; });

}  // namespace
}  // namespace kv::core
