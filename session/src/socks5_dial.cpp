/*
 * Opens a TCP connection through a SOCKS5 proxy that asks for no authentication, and returns a
 * socket already tunnelled to the target. socks5Dial first parses and encodes the target, then
 * parses the proxy address. Only then does a Conversation connect, send the greeting, check the
 * chosen method, send the CONNECT request and drain the reply. Each wait inside Conversation polls
 * against a deadline on the scope's clock and checks the scope's cancellation. Connecting and the
 * handshake each get their own limit, both capped by the scope's deadline, and Socket closes its
 * handle unless it is released.
 */
#include "session/socks5_dial.h"

#include <fmt/format.h>

#include <algorithm>
#include <array>
#include <cerrno>
#include <charconv>
#include <cstring>
#include <string>
#include <utility>

namespace kv::session {
namespace {

constexpr unsigned char kVersion = 0x05;
constexpr unsigned char kMethodNoAuth = 0x00;
constexpr unsigned char kCommandConnect = 0x01;
constexpr unsigned char kReserved = 0x00;
constexpr unsigned char kTypeIPv4 = 0x01;
constexpr unsigned char kTypeName = 0x03;
constexpr unsigned char kTypeIPv6 = 0x04;
constexpr std::size_t kIPv4Bytes = 4;
constexpr std::size_t kIPv6Bytes = 16;
constexpr std::size_t kPortBytes = 2;
constexpr unsigned kMaxPort = 65535;

struct HostPort {
  std::string host;
  std::uint16_t port = 0;
};

// "host:port" or "[v6-host]:port"; the port a decimal number that fits 16 bits.
Result<HostPort> splitHostPort(std::string_view address) {
  auto fail = [&](std::string_view why) { return makeError(fmt::format("address {}: {}", address, why)); };
  std::string_view host;
  std::string_view port;
  // Bracketed form: for "[::1]:1080", close is 4, the host is "::1" and the port is "1080", taken
  // from close+2.
  if (!address.empty() && address.front() == '[') {
    auto close = address.find(']');
    if (close == std::string_view::npos) return fail("missing ']' in address");
    if (close + 1 >= address.size() || address[close + 1] != ':') return fail("missing port in address");
    host = address.substr(1, close - 1);
    port = address.substr(close + 2);
  } else {
    // rfind takes the last colon and a second colon in the host is refused, so an unbracketed IPv6
    // address such as "::1:80" fails instead of being split at one of its colons.
    auto colon = address.rfind(':');
    if (colon == std::string_view::npos) return fail("missing port in address");
    host = address.substr(0, colon);
    if (host.find(':') != std::string_view::npos) return fail("too many colons in address");
    port = address.substr(colon + 1);
  }
  unsigned value = 0;
  // from_chars takes no sign or leading spaces, and a number too large for unsigned sets ec
  // instead of wrapping.
  auto [end, ec] = std::from_chars(port.data(), port.data() + port.size(), value);
  // Written as two bytes on the wire: a larger number would silently name another port.
  if (port.empty() || ec != std::errc() || end != port.data() + port.size() || value > kMaxPort) {
    return fail(fmt::format("invalid port \"{}\"", port));
  }
  return HostPort{std::string(host), static_cast<std::uint16_t>(value)};
}

// An address's bytes as they lie in memory, which is network order.
void appendRaw(std::string& out, const void* data, std::size_t size) { out.append(static_cast<const char*>(data), size); }

// The CONNECT request for the target, built before anything is sent so a target
// the protocol cannot carry never reaches the proxy.
Result<std::string> connectRequest(const HostPort& target) {
  // Version, command and reserved bytes come first; the address type, the address and the
  // big-endian port follow.
  std::string request{static_cast<char>(kVersion), static_cast<char>(kCommandConnect), static_cast<char>(kReserved)};
  in_addr v4{};
  in6_addr v6{};
  // inet_pton returns 1 only when the whole text parses, so a partial match falls through to the
  // next form.
  if (::inet_pton(AF_INET, target.host.c_str(), &v4) == 1) {
    request += static_cast<char>(kTypeIPv4);
    appendRaw(request, &v4, kIPv4Bytes);
  } else if (::inet_pton(AF_INET6, target.host.c_str(), &v6) == 1) {
    if (IN6_IS_ADDR_V4MAPPED(&v6)) {
      request += static_cast<char>(kTypeIPv4);
      appendRaw(request, &v6.s6_addr[kIPv6Bytes - kIPv4Bytes], kIPv4Bytes);
    } else {
      request += static_cast<char>(kTypeIPv6);
      appendRaw(request, &v6, kIPv6Bytes);
    }
  } else {
    // Anything that is not an IP literal goes as a name for the proxy to resolve; its length
    // travels in one byte, so it is checked against kSocksMaxNameBytes before the cast.
    if (target.host.size() > kSocksMaxNameBytes) return makeError(kSocksNameTooLong);
    request += static_cast<char>(kTypeName);
    request += static_cast<char>(target.host.size());
    request += target.host;
  }
  // Port in big-endian order: 1080 (0x0438) becomes the bytes 0x04 and 0x38.
  request += static_cast<char>(target.port >> 8);
  request += static_cast<char>(target.port & 0xFF);
  return request;
}

// The socket operations the handshake needs, each bounded by a deadline on the
// scope's clock and cut short by its cancellation.
class Conversation {
 public:
  // The scope is held by reference and must outlive the Conversation; proxy_ is the proxy text as
  // given and appears only in error messages.
  Conversation(const DialScope& scope, std::string proxy) : scope_(scope), proxy_(std::move(proxy)) {}

  Result<Socket> connect(const HostPort& proxy, SteadyTime deadline) {
    sockaddr_storage address{};
    socklen_t length = 0;
    // The socket calls take each address family through sockaddr_storage and sockaddr.
    // NOLINTNEXTLINE(cppcoreguidelines-pro-type-reinterpret-cast)
    if (auto* v4 = reinterpret_cast<sockaddr_in*>(&address); ::inet_pton(AF_INET, proxy.host.c_str(), &v4->sin_addr) == 1) {
      v4->sin_family = AF_INET;
      v4->sin_port = htons(proxy.port);
      length = sizeof(sockaddr_in);
    } else if (auto* v6 = reinterpret_cast<sockaddr_in6*>(&address);  // NOLINT(cppcoreguidelines-pro-type-reinterpret-cast)
               ::inet_pton(AF_INET6, proxy.host.c_str(), &v6->sin6_addr) == 1) {
      v6->sin6_family = AF_INET6;
      v6->sin6_port = htons(proxy.port);
      length = sizeof(sockaddr_in6);
    } else {
      // A name would need a resolver call that cannot be cut short; the proxy is always local.
      return makeError(fmt::format("dial tcp {}: the proxy address is not an IP address", proxy_));
    }
    // From here the Socket owns the handle, so each early return below closes it.
    Socket socket(platform::openStreamSocket(address.ss_family, true));
    if (!socket.valid()) return systemError("dial", platform::lastSocketError());
    // NOLINTNEXTLINE(cppcoreguidelines-pro-type-reinterpret-cast)
    if (::connect(socket.native(), reinterpret_cast<const sockaddr*>(&address), length) != 0) {
      // An immediate success skips the wait; any error other than would-block fails at once.
      if (int error = platform::lastSocketError(); !platform::socketWouldBlock(error)) return systemError("dial", error);
      if (auto ready = waitFor(socket.native(), POLLOUT, deadline, "dial"); !ready) return ready.error();
      // Writability only shows that the attempt ended; SO_ERROR says whether it succeeded, and a
      // failing getsockopt reports its own error instead.
      int failure = 0;
      socklen_t size = sizeof failure;
      // Windows declares the option value as char*.
      // NOLINTNEXTLINE(cppcoreguidelines-pro-type-reinterpret-cast)
      if (::getsockopt(socket.native(), SOL_SOCKET, SO_ERROR, reinterpret_cast<char*>(&failure), &size) != 0) {
        failure = platform::lastSocketError();
      }
      if (failure != 0) return systemError("dial", failure);
    }
    // The handshake is a few small writes, each waiting for an answer.
    int on = 1;
    // NOLINTNEXTLINE(cppcoreguidelines-pro-type-reinterpret-cast): Windows declares the value as char*
    ::setsockopt(socket.native(), IPPROTO_TCP, TCP_NODELAY, reinterpret_cast<const char*>(&on), sizeof on);
    return socket;
  }

  // Loops until every byte is taken. A partial send drops what went and sends the rest, an
  // interrupted call retries at once, and would-block waits for writability within the deadline.
  Result<void> writeAll(const Socket& socket, std::string_view bytes, SteadyTime deadline) {
    while (!bytes.empty()) {
      std::ptrdiff_t sent = platform::sendSome(socket.native(), bytes.data(), bytes.size());
      if (sent >= 0) {
        bytes.remove_prefix(static_cast<std::size_t>(sent));
        continue;
      }
      int error = platform::lastSocketError();
      if (platform::socketInterrupted(error)) continue;
      if (!platform::socketWouldBlock(error)) return systemError("write", error);
      if (auto ready = waitFor(socket.native(), POLLOUT, deadline, "write"); !ready) return ready;
    }
    return {};
  }

  // Returns exactly count bytes or an error. An orderly close gives "EOF" when nothing was read
  // and "unexpected EOF" after a partial read.
  Result<std::string> readExact(const Socket& socket, std::size_t count, SteadyTime deadline) {
    std::string bytes(count, '\0');
    std::size_t got = 0;
    while (got < count) {
      std::ptrdiff_t n = platform::receiveSome(socket.native(), bytes.data() + got, count - got);
      if (n > 0) {
        got += static_cast<std::size_t>(n);
        continue;
      }
      if (n == 0) return makeError(got == 0 ? "EOF" : "unexpected EOF");
      int error = platform::lastSocketError();
      if (platform::socketInterrupted(error)) continue;
      if (!platform::socketWouldBlock(error)) return systemError("read", error);
      if (auto ready = waitFor(socket.native(), POLLIN, deadline, "read"); !ready) return ready.error();
    }
    return bytes;
  }

 private:
  Error systemError(std::string_view operation, int code) const {
    return makeError(fmt::format("{} tcp {}: {}", operation, proxy_, platform::socketErrorText(code)));
  }

  // Polls in short slices so that cancellation is seen promptly without any
  // wake-up channel from the scope to the socket.
  Result<void> waitFor(NativeSocket handle, short events, SteadyTime deadline, std::string_view operation) const {
    for (;;) {
      // Cancellation is checked before the deadline, so a cancelled scope is reported even when
      // time has also run out.
      if (scope_.cancel != nullptr && scope_.cancel->cancelled()) {
        return makeError(fmt::format("{} tcp {}: operation was canceled", operation, proxy_));
      }
      SteadyTime now = scope_.clock->now();
      if (now >= deadline) return makeError(fmt::format("{} tcp {}: i/o timeout", operation, proxy_));
      // Rounded up so no wait falls short of the deadline: 1.2 ms left polls for 2 ms, and no
      // single poll is longer than kSocketWaitSlice.
      auto left = std::chrono::ceil<Milliseconds>(deadline - now);
      auto slice = std::min(left, kSocketWaitSlice);
      int ready = platform::pollSocket(handle, events, static_cast<int>(slice.count()));
      if (ready > 0) return {};  // ready or failed: the next call reports which
      // A poll interrupted by a signal just loops; a zero result means the slice ran out and the
      // checks run again.
      if (ready < 0) {
        if (int error = platform::lastSocketError(); !platform::socketInterrupted(error)) return systemError(operation, error);
      }
    }
  }

  const DialScope& scope_;
  std::string proxy_;
};

// The earlier of a local limit and the scope's optional deadline; with no deadline the limit
// stands.
SteadyTime earlier(SteadyTime limit, const std::optional<SteadyTime>& other) {
  return other ? std::min(limit, *other) : limit;
}

}  // namespace

// The source is left holding kNoSocket, so the handle is closed by just one of the two.
Socket::Socket(Socket&& other) noexcept : handle_(std::exchange(other.handle_, kNoSocket)) {}

// Closes any handle this object owned before taking the other's; self-assignment changes nothing.
Socket& Socket::operator=(Socket&& other) noexcept {
  if (this != &other) {
    if (valid()) platform::closeSocket(handle_);
    handle_ = std::exchange(other.handle_, kNoSocket);
  }
  return *this;
}

Socket::~Socket() {
  if (valid()) platform::closeSocket(handle_);
}

// The caller now owns the handle and must close it; the destructor then does nothing.
NativeSocket Socket::release() { return std::exchange(handle_, kNoSocket); }

// Problems with the target are reported before the proxy is parsed, and nothing touches the
// network until both addresses and the request are ready.
Result<Socket> socks5Dial(const DialScope& scope, std::string_view proxy, std::string_view target) {
  auto destination = splitHostPort(target);
  if (!destination) return destination.error();
  auto request = connectRequest(destination.value());
  if (!request) return request.error();
  auto proxyAddress = splitHostPort(proxy);
  if (!proxyAddress) return proxyAddress.error();

  Conversation talk(scope, std::string(proxy));
  // The connect limit is counted from now and capped by the scope's deadline.
  auto connected = talk.connect(proxyAddress.value(), earlier(scope.clock->now() + kSocksConnectLimit, scope.deadline));
  if (!connected) return connected.error();
  Socket socket = std::move(connected).value();

  // The handshake deadline starts after the connect and covers every write and read that follows.
  const SteadyTime deadline = earlier(scope.clock->now() + kSocksHandshakeLimit, scope.deadline);
  // Version, one method offered, and that method is no authentication.
  const std::string greeting{static_cast<char>(kVersion), 1, static_cast<char>(kMethodNoAuth)};
  if (auto sent = talk.writeAll(socket, greeting, deadline); !sent) return sent.error();
  auto chosen = talk.readExact(socket, 2, deadline);
  if (!chosen) return chosen.error();
  // The proxy must answer with version 5 and the no-auth method; anything else, including 0xFF for
  // no acceptable method, is kSocksAuthFailed.
  if (chosen.value() != std::string{static_cast<char>(kVersion), static_cast<char>(kMethodNoAuth)}) {
    return makeError(kSocksAuthFailed);
  }

  if (auto sent = talk.writeAll(socket, request.value(), deadline); !sent) return sent.error();
  // Version, reply code, reserved, address type; the version is not examined.
  auto head = talk.readExact(socket, 4, deadline);
  if (!head) return head.error();
  // Reply code 0 is success; any other code is reported by its number through kSocksRefusedFormat.
  const auto code = static_cast<unsigned char>(head.value()[1]);
  if (code != 0) return makeError(fmt::format(kSocksRefusedFormat, static_cast<int>(code)));
  std::size_t boundBytes = 0;
  // The address type decides how many bound-address bytes follow: 4, 16, or a length byte and then
  // that many.
  switch (static_cast<unsigned char>(head.value()[3])) {
    case kTypeIPv4:
      boundBytes = kIPv4Bytes;
      break;
    case kTypeIPv6:
      boundBytes = kIPv6Bytes;
      break;
    case kTypeName: {
      // For a name the length byte is read first; 9 means nine name bytes, then the two port
      // bytes.
      auto length = talk.readExact(socket, 1, deadline);
      if (!length) return length.error();
      boundBytes = static_cast<unsigned char>(length.value()[0]);
      break;
    }
    default:
      return makeError(kSocksBadReply);
  }
  // The bound address is of no use to us, but must not be left in the stream.
  if (auto bound = talk.readExact(socket, boundBytes + kPortBytes, deadline); !bound) return bound.error();

  // The returned socket is put in blocking mode. If that fails, the destructor closes it and the
  // error names the proxy.
  if (!platform::setNonBlocking(socket.native(), false)) {
    return makeError(fmt::format("dial tcp {}: {}", proxy, platform::socketErrorText(platform::lastSocketError())));
  }
  return socket;
}

}  // namespace kv::session
