// A SOCKS5 client of our own (no authentication, CONNECT only) that hands back
// a connected socket carrying the target's stream.
#pragma once

#include <chrono>
#include <cstddef>
#include <cstdint>
#include <optional>
#include <string_view>

#include "platform/result.h"
#include "platform/sockets.h"
#include "platform/timing.h"

namespace kv::session {

// Opening the TCP connection to the proxy.
inline constexpr std::chrono::seconds kSocksConnectLimit{8};
// The whole greeting and request exchange once connected.
inline constexpr std::chrono::seconds kSocksHandshakeLimit{10};
// The one length byte of a name address caps it.
inline constexpr std::size_t kSocksMaxNameBytes = 255;
// Longest a socket wait blocks before it looks at the caller's scope again,
// so cancellation ends a stalled connect or read this quickly.
inline constexpr Milliseconds kSocketWaitSlice{50};

inline constexpr const char* kSocksAuthFailed = "socks 鉴权失败";
inline constexpr const char* kSocksNameTooLong = "域名过长";
inline constexpr const char* kSocksBadReply = "socks 响应异常";
// With the proxy's reply code as a decimal number.
inline constexpr const char* kSocksRefusedFormat = "socks 连接被拒绝（{}）";

// The caller's cancellation and deadline for one dial. The dialer's own limits
// apply inside it; whichever ends first wins.
struct DialScope {
  const Clock* clock = &realClock();
  const CancelScope* cancel = nullptr;
  std::optional<SteadyTime> deadline = std::nullopt;  // on `clock`
};

using platform::NativeSocket;
using platform::kNoSocket;

// Owns one socket handle and closes it.
class Socket {
 public:
  Socket() = default;
  explicit Socket(NativeSocket handle) : handle_(handle) {}
  Socket(Socket&& other) noexcept;
  Socket& operator=(Socket&& other) noexcept;
  Socket(const Socket&) = delete;
  Socket& operator=(const Socket&) = delete;
  ~Socket();

  bool valid() const { return handle_ != kNoSocket; }
  NativeSocket native() const { return handle_; }
  // Gives the handle to a new owner (for instance an HTTP library) without closing it.
  NativeSocket release();

 private:
  NativeSocket handle_ = kNoSocket;
};

// Connects to `proxy` (an IP address and port, "127.0.0.1:1080" or "[::1]:1080")
// and asks it for `target` ("host:port"; an IPv6 host in brackets). A name is
// given to the proxy unresolved. The socket comes back in blocking mode.
Result<Socket> socks5Dial(const DialScope& scope, std::string_view proxy, std::string_view target);

}  // namespace kv::session
