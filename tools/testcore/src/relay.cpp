#include "relay.h"

#include <openssl/err.h>
#include <openssl/ssl.h>

#ifdef __linux__
#include <fcntl.h>
#include <linux/if.h>
#include <linux/if_tun.h>
#include <sys/ioctl.h>
#endif

#include <cstring>
#include <memory>
#include <thread>
#include <vector>

#include "sockets.h"

namespace testcore {
namespace {

// Loops because one send may take fewer bytes than asked; an error or zero-byte send returns false
// with an unknown amount already written.
bool sendAll(Socket fd, const void* data, std::size_t size) {
  const char* bytes = static_cast<const char*>(data);
  while (size > 0) {
    long sent = sendSome(fd, bytes, size);
    if (sent <= 0) return false;
    bytes += sent;
    size -= static_cast<std::size_t>(sent);
  }
  return true;
}

// Fills exactly size bytes; a peer close (0) or an error part way returns false with the buffer
// partly filled.
bool recvAll(Socket fd, void* data, std::size_t size) {
  char* bytes = static_cast<char*>(data);
  while (size > 0) {
    long got = recvSome(fd, bytes, size);
    if (got <= 0) return false;
    bytes += got;
    size -= static_cast<std::size_t>(got);
  }
  return true;
}

// Backslash-prefixes quotes and backslashes so a tag fits inside a JSON string literal, e.g. a"b
// becomes a\"b.
std::string escapeJson(const std::string& text) {
  std::string out;
  for (char c : text) {
    if (c == '"' || c == '\\') out.push_back('\\');
    out.push_back(c);
  }
  return out;
}

void answerMetrics(Socket client, const std::map<std::string, Counters*>& outbounds) {
  std::string request;
  char buffer[2048];
  // Reads until the blank line that ends the headers or until 64 KiB, whichever comes first; a
  // closed or failed socket ends the wait with whatever arrived.
  while (request.find("\r\n\r\n") == std::string::npos && request.size() < 65536) {
    long got = recvSome(client, buffer, sizeof buffer);
    if (got <= 0) break;
    request.append(buffer, static_cast<std::size_t>(got));
  }
  std::string status = "404 Not Found";
  std::string body = "not found\n";
  // The trailing space or question mark accepts /debug/vars and /debug/vars?x but not
  // /debug/varsX; everything else, including a truncated request, gets 404.
  if (request.starts_with("GET /debug/vars ") || request.starts_with("GET /debug/vars?")) {
    status = "200 OK";
    body = "{\"stats\":{\"outbound\":{";
    bool first = true;
    // std::map iterates in tag order, so tags direct and proxy give
    // {"stats":{"outbound":{"direct":{"uplink":0,"downlink":0},"proxy":{...}}}}.
    for (const auto& [tag, counters] : outbounds) {
      if (!first) body += ",";
      first = false;
      body += "\"" + escapeJson(tag) + "\":{\"uplink\":" + std::to_string(counters->uplink.load()) +
              ",\"downlink\":" + std::to_string(counters->downlink.load()) + "}";
    }
    body += "}}}";
  }
  // Content-Length is the exact body size and the connection is closed by the caller after this
  // returns; a failed send is ignored.
  std::string answer = "HTTP/1.1 " + status + "\r\nContent-Type: application/json\r\nContent-Length: " +
                       std::to_string(body.size()) + "\r\nConnection: close\r\n\r\n" + body;
  sendAll(client, answer.data(), answer.size());
}

// The connection to the node: plain TCP or TLS over it.
class NodeLink {
 public:
  // The SSL object is freed before its context, and the socket is closed last because SSL_set_fd
  // only borrows the descriptor.
  ~NodeLink() {
    if (ssl_) SSL_free(ssl_);
    if (context_) SSL_CTX_free(context_);
    if (fd_ != kNoSocket) closeSocket(fd_);
  }

  bool open(const ProxyOutbound& proxy, std::string& error) {
    std::string host = proxy.address;
    // An address listed in the configuration's DNS hosts is replaced by its mapped value before
    // resolution, so a node name can point at a local address without system DNS.
    if (auto alias = proxy.hosts.find(host); alias != proxy.hosts.end()) host = alias->second;
    addrinfo hints{};
    hints.ai_socktype = SOCK_STREAM;
    addrinfo* found = nullptr;
    if (int rc = ::getaddrinfo(host.c_str(), std::to_string(proxy.port).c_str(), &hints, &found); rc != 0) {
      error = std::string("resolve ") + host + ": " + gai_strerror(rc);
      return false;
    }
    std::unique_ptr<addrinfo, decltype(&freeaddrinfo)> owned(found, freeaddrinfo);
    // Each resolved address is tried in turn and the first that connects is kept; a failed socket
    // is closed and reset, so fd_ is kNoSocket if none connects.
    for (addrinfo* a = found; a; a = a->ai_next) {
      fd_ = ::socket(a->ai_family, a->ai_socktype | kNoInherit, a->ai_protocol);
      if (fd_ != kNoSocket && ::connect(fd_, a->ai_addr, static_cast<int>(a->ai_addrlen)) == 0) break;
      if (fd_ != kNoSocket) closeSocket(fd_);
      fd_ = kNoSocket;
    }
    if (fd_ == kNoSocket) {
      error = "connect " + host + ": " + socketErrorText();
      return false;
    }
    if (!proxy.tls) return true;
    context_ = SSL_CTX_new(TLS_client_method());
    // TLS below 1.2 is refused, and unless allowInsecure is set the peer must present a
    // certificate that chains to the system's default store.
    SSL_CTX_set_min_proto_version(context_, TLS1_2_VERSION);
    SSL_CTX_set_default_verify_paths(context_);
    SSL_CTX_set_verify(context_, proxy.allowInsecure ? SSL_VERIFY_NONE : SSL_VERIFY_PEER, nullptr);
    ssl_ = SSL_new(context_);
    // The name falls back to the configured address, not the hosts alias, so with aliasing the
    // certificate is still checked against the original node name.
    std::string name = proxy.serverName.empty() ? proxy.address : proxy.serverName;
    SSL_set_tlsext_host_name(ssl_, name.c_str());
    if (!proxy.allowInsecure) SSL_set1_host(ssl_, name.c_str());
    SSL_set_fd(ssl_, static_cast<int>(fd_));
    // On failure the objects already built stay in the members and are released by the destructor.
    if (SSL_connect(ssl_) != 1) {
      char reason[256];
      ERR_error_string_n(ERR_get_error(), reason, sizeof reason);
      error = std::string("tls: ") + reason;
      return false;
    }
    return true;
  }

  Socket fd() const { return fd_; }
  // Bytes OpenSSL has already decrypted into its buffer do not make the socket readable, so the
  // relay loop checks this before polling or it could wait with data in hand.
  bool pending() const { return ssl_ && SSL_pending(ssl_) > 0; }

  bool write(const void* data, std::size_t size) {
    if (!ssl_) return sendAll(fd_, data, size);
    return SSL_write(ssl_, data, static_cast<int>(size)) == static_cast<int>(size);
  }

  long read(void* data, std::size_t size) {
    if (!ssl_) return recvSome(fd_, data, size);
    int got = SSL_read(ssl_, data, static_cast<int>(size));
    // A close (0) and an error both become -1, so callers treat any non-positive result as the
    // end.
    return got > 0 ? got : -1;
  }

  bool readExact(void* data, std::size_t size) {
    char* bytes = static_cast<char*>(data);
    while (size > 0) {
      long got = read(bytes, size);
      if (got <= 0) return false;
      bytes += got;
      size -= static_cast<std::size_t>(got);
    }
    return true;
  }

 private:
  Socket fd_ = kNoSocket;
  SSL_CTX* context_ = nullptr;
  SSL* ssl_ = nullptr;
};

// Drops every hyphen, then needs exactly 32 characters, which are read two at a time as hex, e.g.
// "0a1b..." gives bytes 0x0a, 0x1b, and so on.
bool uuidBytes(const std::string& text, unsigned char out[16]) {
  std::string hex;
  for (char c : text) {
    if (c != '-') hex.push_back(c);
  }
  if (hex.size() != 32) return false;
  for (int i = 0; i < 16; ++i) out[i] = static_cast<unsigned char>(std::stoi(hex.substr(i * 2, 2), nullptr, 16));
  return true;
}

// One SOCKS5 CONNECT carried to the node as a VLESS TCP request.
void relayOne(Socket client, const ProxyOutbound& proxy, Counters& counters) {
  unsigned char head[2];
  // The SOCKS5 greeting is a version byte and a method count; a version other than 5 drops the
  // connection without a reply.
  if (!recvAll(client, head, 2) || head[0] != 5) return;
  std::vector<unsigned char> methods(head[1]);
  // The offered methods are read and discarded; the reply always picks no-authentication (0).
  if (!methods.empty() && !recvAll(client, methods.data(), methods.size())) return;
  const unsigned char noAuth[2] = {5, 0};
  if (!sendAll(client, noAuth, 2)) return;
  unsigned char request[4];
  if (!recvAll(client, request, 4) || request[0] != 5) return;
  auto refuse = [client](unsigned char code) {
    // Version 5, the code, a reserved byte, IPv4 type and an all-zero address and port; code 0
    // serves later as the success reply.
    const unsigned char reply[10] = {5, code, 0, 1, 0, 0, 0, 0, 0, 0};
    sendAll(client, reply, sizeof reply);
  };
  // Code 7 means command not supported, so BIND and UDP ASSOCIATE are refused.
  if (request[1] != 1) return refuse(7);  // CONNECT only

  // VLESS: version 0, user id, no add-ons, command TCP, port, address.
  unsigned char id[16];
  if (!uuidBytes(proxy.uuid, id)) return refuse(1);
  std::vector<unsigned char> vless;
  // 22 + 256 is 1+16+1+1+2+1+1 fixed bytes plus up to 255 name bytes.
  vless.reserve(22 + 256);  // the longest header: a 255-byte name
  vless.push_back(0);
  vless.insert(vless.end(), id, id + 16);
  vless.push_back(0);
  vless.push_back(1);
  std::vector<unsigned char> address;
  // SOCKS address types 1 (IPv4), 3 (domain) and 4 (IPv6) map to VLESS types 1, 2 and 3.
  unsigned char vlessType = 0;
  if (request[3] == 1) {
    address.resize(4);
    vlessType = 1;
  } else if (request[3] == 4) {
    address.resize(16);
    vlessType = 3;
  } else if (request[3] == 3) {
    unsigned char length = 0;
    if (!recvAll(client, &length, 1)) return;
    address.resize(length);
    vlessType = 2;
  } else {
    // Code 8 means address type not supported.
    return refuse(8);
  }
  if (!address.empty() && !recvAll(client, address.data(), address.size())) return;
  unsigned char port[2];
  if (!recvAll(client, port, 2)) return;
  // The port bytes are copied in network order as received and, unlike in SOCKS, come before the
  // address type.
  vless.push_back(port[0]);
  vless.push_back(port[1]);
  vless.push_back(vlessType);
  if (vlessType == 2) vless.push_back(static_cast<unsigned char>(address.size()));
  vless.insert(vless.end(), address.begin(), address.end());

  NodeLink node;
  std::string error;
  if (!node.open(proxy, error)) {
    std::fprintf(stderr, "testcore: proxy: %s\n", error.c_str());
    // Code 5 covers every failure to reach the node, including resolution and TLS; the reason goes
    // to stderr.
    return refuse(5);
  }
  if (!node.write(vless.data(), vless.size())) return refuse(5);
  // The client hears success before the node answers; the node's response header is consumed
  // inside the loop below.
  refuse(0);  // success reply; the node's answer header arrives with its first data

  bool headerSeen = false;
  char buffer[16384];
  pollfd fds[2] = {{client, POLLIN, 0}, {node.fd(), POLLIN, 0}};
  // Every return ends both ends: the NodeLink destructor closes the node side and the calling
  // thread closes the client.
  for (;;) {
    // Polling is skipped while OpenSSL holds decrypted bytes; otherwise it waits with no timeout.
    if (!node.pending() && pollSockets(fds, 2) < 0) return;
    // HUP and ERR also lead to a read, whose 0 or error result ends the relay.
    if (fds[0].revents & (POLLIN | POLLHUP | POLLERR)) {
      long got = recvSome(client, buffer, sizeof buffer);
      if (got <= 0 || !node.write(buffer, static_cast<std::size_t>(got))) return;
      counters.uplink += got;
    }
    if (node.pending() || (fds[1].revents & (POLLIN | POLLHUP | POLLERR))) {
      // The VLESS response is a version byte and an add-on length followed by that many add-on
      // bytes, all stripped before any payload reaches the client; continue returns to polling for
      // the payload.
      if (!headerSeen) {
        unsigned char answer[2];
        if (!node.readExact(answer, 2)) return;
        std::vector<unsigned char> addons(answer[1]);
        if (!addons.empty() && !node.readExact(addons.data(), addons.size())) return;
        headerSeen = true;
        continue;
      }
      long got = node.read(buffer, sizeof buffer);
      if (got <= 0 || !sendAll(client, buffer, static_cast<std::size_t>(got))) return;
      counters.downlink += got;
    }
    // Cleared so a pass that skips the poll does not act on readiness left from an earlier pass.
    fds[0].revents = 0;
    fds[1].revents = 0;
  }
}

}  // namespace

Socket listenOn(const std::string& host, int port, std::string& error) {
  if (!startSockets()) {
    error = "sockets: " + socketErrorText();
    return kNoSocket;
  }
  // IPv4 only, and the host must be a numeric address because inet_pton does not resolve names
  // such as localhost.
  Socket fd = ::socket(AF_INET, SOCK_STREAM | kNoInherit, 0);
#ifndef _WIN32
  // On Windows the same option would let another program take the port from under us.
  int yes = 1;
  ::setsockopt(fd, SOL_SOCKET, SO_REUSEADDR, &yes, sizeof yes);
#endif
  sockaddr_in address{};
  address.sin_family = AF_INET;
  address.sin_port = htons(static_cast<std::uint16_t>(port));
  if (::inet_pton(AF_INET, host.c_str(), &address.sin_addr) != 1) {
    error = "bad listen address " + host;
    closeSocket(fd);
    return kNoSocket;
  }
  if (::bind(fd, reinterpret_cast<sockaddr*>(&address), sizeof address) != 0 || ::listen(fd, 64) != 0) {
    error = "listen " + host + ":" + std::to_string(port) + ": " + socketErrorText();
    closeSocket(fd);
    return kNoSocket;
  }
  return fd;
}

void serveMetrics(Socket listener, const std::map<std::string, Counters*>& outbounds) {
  std::thread([listener, outbounds] {
    for (;;) {
      Socket client = acceptOne(listener);
      if (client == kNoSocket) continue;
      // Clients are answered one at a time on this single thread.
      answerMetrics(client, outbounds);
      closeSocket(client);
    }
  }).detach();
}

void serveSocks(Socket listener, const ProxyOutbound& proxy, Counters& counters) {
  // proxy is copied into the accept thread, whose endless loop keeps that copy alive for the
  // client threads that hold it by reference.
  std::thread([listener, proxy, &counters] {
    for (;;) {
      Socket client = acceptOne(listener);
      if (client == kNoSocket) continue;
      // Each client gets its own detached thread, with no limit on how many run at once.
      std::thread([client, &proxy, &counters] {
        relayOne(client, proxy, counters);
        closeSocket(client);
      }).detach();
    }
  }).detach();
}

#ifdef __linux__
bool createTun(const std::string& name, std::string& error) {
  int fd = ::open("/dev/net/tun", O_RDWR | O_CLOEXEC);
  if (fd < 0) {
    error = std::string("/dev/net/tun: ") + std::strerror(errno);
    return false;
  }
  ifreq request{};
  // IFF_NO_PI delivers bare packets without the 4-byte packet-information prefix.
  request.ifr_flags = IFF_TUN | IFF_NO_PI;
  // The name is cut to IFNAMSIZ-1 characters; the zero-initialised request keeps it terminated.
  std::strncpy(request.ifr_name, name.c_str(), IFNAMSIZ - 1);
  if (::ioctl(fd, TUNSETIFF, &request) != 0) {
    error = std::string("TUNSETIFF: ") + std::strerror(errno);
    ::close(fd);
    return false;
  }
  int control = ::socket(AF_INET, SOCK_DGRAM | SOCK_CLOEXEC, 0);
  ifreq flags{};
  std::strncpy(flags.ifr_name, name.c_str(), IFNAMSIZ - 1);
  // Flags are read, then written back with IFF_UP added, so existing flags are kept; the set call
  // needs network privileges.
  bool up = control >= 0 && ::ioctl(control, SIOCGIFFLAGS, &flags) == 0;
  flags.ifr_flags = static_cast<short>(flags.ifr_flags | IFF_UP);
  up = up && ::ioctl(control, SIOCSIFFLAGS, &flags) == 0;
  if (control >= 0) ::close(control);
  if (!up) {
    error = std::string("bring up: ") + std::strerror(errno);
    ::close(fd);
    return false;
  }
  return true;  // the handle stays open: the adapter lives as long as we do
}
#else
// The Windows stand-in runs under Wine, which has no adapter driver to give it one.
bool createTun(const std::string& /*name*/, std::string& error) {
  error = "no TUN adapter on this system";
  return false;
}
#endif

}  // namespace testcore
