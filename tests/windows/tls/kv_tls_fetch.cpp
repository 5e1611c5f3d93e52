// kv_tls_fetch <server certificate> <server key> [<stand-in core>]: serves HTTPS on
// loopback with that certificate and reaches it the three ways the client does — the
// service client, a download and the latency probe (through a small SOCKS5 relay standing
// in for the core's probe port) — none of them given a private CA. With the stand-in core
// it also probes the real way: the core manager starts the core, whose probe inbound
// relays over VLESS to a small node in this program, once with the node up and once with
// it gone. It prints one line per way, "<way>: ok" or "<way>: failed ...", so a test can
// tell which trust store each one used.
//
// A program of its own because the Windows ROOT store is read once per process under
// Wine: the test changes the store, then starts this.
#include <winsock2.h>
#include <ws2tcpip.h>

#include <openssl/err.h>
#include <openssl/ssl.h>

#include <atomic>
#include <cstdio>
#include <filesystem>
#include <string>
#include <thread>
#include <vector>

#include "../../../core/src/http_get.h"
#include "api/http_client.h"
#include "core/core_manager.h"
#include "platform/timing.h"
#include "session/probe.h"
#include "support/probe_core_config.h"

namespace {

constexpr const char* kAnswer = "HTTP/1.1 200 OK\r\nContent-Length: 2\r\nConnection: close\r\n\r\nok";

// A listening loopback socket on a port the system picks.
SOCKET listenOnLoopback(int& port) {
  SOCKET listener = socket(AF_INET, SOCK_STREAM, IPPROTO_TCP);
  sockaddr_in address{};
  address.sin_family = AF_INET;
  address.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
  int length = sizeof address;
  if (listener == INVALID_SOCKET || bind(listener, reinterpret_cast<sockaddr*>(&address), sizeof address) != 0 ||
      listen(listener, 16) != 0 || getsockname(listener, reinterpret_cast<sockaddr*>(&address), &length) != 0) {
    return INVALID_SOCKET;
  }
  port = ntohs(address.sin_port);
  return listener;
}

// Answers every HTTPS request with 200 until the listener is closed.
void serveTls(SOCKET listener, SSL_CTX* context) {
  for (;;) {
    SOCKET client = accept(listener, nullptr, nullptr);
    if (client == INVALID_SOCKET) return;
    SSL* ssl = SSL_new(context);
    SSL_set_fd(ssl, static_cast<int>(client));
    if (SSL_accept(ssl) == 1) {
      std::string request;
      char buffer[1024];
      int got = 0;
      while (request.find("\r\n\r\n") == std::string::npos && (got = SSL_read(ssl, buffer, sizeof buffer)) > 0) {
        request.append(buffer, static_cast<std::size_t>(got));
      }
      SSL_write(ssl, kAnswer, static_cast<int>(std::char_traits<char>::length(kAnswer)));
      SSL_shutdown(ssl);
    }
    SSL_free(ssl);
    closesocket(client);
    ERR_clear_error();
  }
}

bool readExactly(SOCKET socket, unsigned char* data, int size) {
  while (size > 0) {
    int got = recv(socket, reinterpret_cast<char*>(data), size, 0);
    if (got <= 0) return false;
    data += got;
    size -= got;
  }
  return true;
}

// Copies one direction until it closes, then ends the other side's sending too.
void pump(SOCKET from, SOCKET to) {
  char buffer[4096];
  int got = 0;
  while ((got = recv(from, buffer, sizeof buffer, 0)) > 0) {
    if (send(to, buffer, got, 0) != got) break;
  }
  shutdown(to, SD_SEND);
}

// Accepts until the listener is closed; each connection is handled on a thread of its own
// and closed after.
template <class Handler>
void serveEach(SOCKET listener, Handler handle) {
  for (;;) {
    SOCKET client = accept(listener, nullptr, nullptr);
    if (client == INVALID_SOCKET) return;
    std::thread([client, handle] {
      handle(client);
      closesocket(client);
    }).detach();
  }
}

// A connection to a loopback port (given in network byte order); INVALID_SOCKET if refused.
SOCKET connectLocal(u_short port) {
  sockaddr_in address{};
  address.sin_family = AF_INET;
  address.sin_addr.s_addr = htonl(INADDR_LOOPBACK);  // every target of this program is local
  address.sin_port = port;
  SOCKET target = socket(AF_INET, SOCK_STREAM, IPPROTO_TCP);
  if (target != INVALID_SOCKET && connect(target, reinterpret_cast<sockaddr*>(&address), sizeof address) != 0) {
    closesocket(target);
    return INVALID_SOCKET;
  }
  return target;
}

// Carries the bytes both ways until both sides have closed, then closes the target.
void relayBothWays(SOCKET client, SOCKET target) {
  std::thread back(pump, target, client);
  pump(client, target);
  back.join();
  closesocket(target);
}

// Two bytes as they travel (big-endian), as a port in network byte order.
u_short portOf(const unsigned char bytes[2]) { return static_cast<u_short>(bytes[0] | (bytes[1] << 8)); }

// A SOCKS5 CONNECT relay to IPv4 or named loopback targets: the part of the core's probe
// inbound the probe relies on.
void relaySocks(SOCKET listener) {
  serveEach(listener, [](SOCKET client) {
    unsigned char head[262];
    if (!readExactly(client, head, 2) || !readExactly(client, head + 2, head[1])) return;
    const unsigned char noAuthentication[] = {5, 0};
    send(client, reinterpret_cast<const char*>(noAuthentication), 2, 0);
    unsigned char request[4];
    if (!readExactly(client, request, 4) || request[1] != 1) return;
    unsigned char length = request[3] == 1 ? 4 : 0;
    if (request[3] == 3 && !readExactly(client, &length, 1)) return;
    unsigned char port[2];
    if (length == 0 || !readExactly(client, head, length) || !readExactly(client, port, 2)) return;
    SOCKET target = connectLocal(portOf(port));
    const unsigned char status = target != INVALID_SOCKET ? 0 : 5;  // success, or connection refused
    const unsigned char reply[10] = {5, status, 0, 1, 0, 0, 0, 0, 0, 0};
    send(client, reinterpret_cast<const char*>(reply), sizeof reply, 0);
    if (target != INVALID_SOCKET) relayBothWays(client, target);
  });
}

// The node's side of VLESS over TCP, as much as the stand-in core's relay needs: the
// request header names the target (always local here), a two-byte answer header, then
// the bytes flow both ways.
void serveVless(SOCKET listener) {
  serveEach(listener, [](SOCKET client) {
    unsigned char head[18];
    unsigned char buffer[256];
    unsigned char request[4];
    // version, user id, add-ons length; add-ons; command, port, address type; address
    if (!readExactly(client, head, 18) || !readExactly(client, buffer, head[17]) ||
        !readExactly(client, request, 4) || request[0] != 1) {
      return;
    }
    int length = request[3] == 1 ? 4 : request[3] == 3 ? 16 : 0;
    if (request[3] == 2 && readExactly(client, buffer, 1)) length = buffer[0];
    if (length == 0 || !readExactly(client, buffer, length)) return;
    SOCKET target = connectLocal(portOf(request + 1));
    if (target == INVALID_SOCKET) return;
    const unsigned char answer[2] = {0, 0};
    send(client, reinterpret_cast<const char*>(answer), 2, 0);
    relayBothWays(client, target);
  });
}

void report(const char* way, bool ok, const std::string& detail) {
  std::printf("%s: %s%s%s\n", way, ok ? "ok" : "failed", detail.empty() ? "" : " ", detail.c_str());
}

}  // namespace

int main(int argc, char** argv) {
  if (argc != 3 && argc != 4) {
    std::fprintf(stderr, "usage: kv_tls_fetch <server certificate> <server key> [<stand-in core>]\n");
    return 2;
  }
  WSADATA winsock;
  if (WSAStartup(MAKEWORD(2, 2), &winsock) != 0) return 2;
  SSL_CTX* context = SSL_CTX_new(TLS_server_method());
  if (context == nullptr || SSL_CTX_use_certificate_chain_file(context, argv[1]) != 1 ||
      SSL_CTX_use_PrivateKey_file(context, argv[2], SSL_FILETYPE_PEM) != 1) {
    std::fprintf(stderr, "kv_tls_fetch: the server certificate or key could not be read\n");
    return 2;
  }
  int httpsPort = 0;
  int socksPort = 0;
  SOCKET https = listenOnLoopback(httpsPort);
  SOCKET socks = listenOnLoopback(socksPort);
  if (https == INVALID_SOCKET || socks == INVALID_SOCKET) return 2;
  // Left running to the end: under Wine closing a listener does not wake its accept().
  std::thread(serveTls, https, context).detach();
  std::thread(relaySocks, socks).detach();

  const std::string url = "https://127.0.0.1:" + std::to_string(httpsPort) + "/cdn-cgi/trace";
  {
    kv::api::HttpClient client(kv::api::HttpSettings{.extraCaPem = "", .timeout = std::chrono::seconds(20)});
    auto answer = client.send(kv::api::HttpRequest{.method = "GET", .url = url, .headers = {}, .body = {}});
    report("service", answer && answer.value().status == 200,
           answer ? "status " + std::to_string(answer.value().status) : answer.error().message);
  }
  {
    kv::core::detail::GetOptions options;
    options.overallLimit = std::chrono::seconds(20);
    options.tlsAtLeast12 = true;
    auto outcome = kv::core::detail::httpGet(url, options);
    report("download", outcome.transportError.empty() && outcome.status == 200,
           outcome.transportError.empty() ? "status " + std::to_string(outcome.status) : outcome.transportError);
  }
  {
    auto folder = std::filesystem::temp_directory_path() / ("kv-tls-fetch-" + std::to_string(GetCurrentProcessId()));
    kv::core::CoreManager core(kv::realClock(), folder, folder);
    core.setPorts(0, socksPort);
    kv::session::ProbeSettings settings;
    settings.url = url;
    settings.limit = std::chrono::seconds(20);
    auto took = kv::session::probe(core, settings);
    report("probe", took >= 0, std::to_string(took) + " ms");
    std::error_code ignored;
    std::filesystem::remove_all(folder, ignored);
  }
  if (argc == 4) {
    int nodePort = 0;
    SOCKET node = listenOnLoopback(nodePort);
    if (node == INVALID_SOCKET) return 2;
    std::thread(serveVless, node).detach();
    auto folder = std::filesystem::temp_directory_path() / ("kv-tls-core-" + std::to_string(GetCurrentProcessId()));
    {
      kv::core::CoreManager core(kv::realClock(), folder / "core", folder);
      core.setPaths(argv[3], folder / "core" / "config.json");
      const auto [metricsPort, probePort] = kv::core::twoFreePorts();
      core.setPorts(metricsPort, probePort);
      auto started = core.Start(kv::test::probeCoreConfig(core.metricsPort(), core.probePort(), nodePort,
                                                          "5f3c1e8a-9b2d-4c7e-8a1f-2d6b0c9e4f71",
                                                          {{"network", "tcp"}, {"security", "none"}}));
      kv::session::ProbeSettings settings;
      settings.url = url;
      settings.limit = std::chrono::seconds(20);
      report("core start", started.ok(), started ? "" : started.error().message);
      auto took = started ? kv::session::probe(core, settings) : kv::session::kProbeFailed;
      report("core probe", took >= 0, std::to_string(took) + " ms");
      closesocket(node);
      took = started ? kv::session::probe(core, settings) : 0;
      report("core probe, node gone", took == kv::session::kProbeFailed, std::to_string(took) + " ms");
    }
    std::error_code ignored;
    std::filesystem::remove_all(folder, ignored);
  }

  std::fflush(stdout);
  // The serving threads end with the process.
  return 0;
}
