// The few socket operations the client makes itself (a free loopback port, the SOCKS5 dialer),
// in one form for both systems. Addresses, inet_pton and the byte-order helpers come from the
// system headers included here.
#pragma once

#ifdef _WIN32
#include <winsock2.h>
#include <ws2tcpip.h>
#else
#include <arpa/inet.h>
#include <netinet/in.h>
#include <netinet/tcp.h>
#include <poll.h>
#include <sys/socket.h>
#endif

#include <cstddef>
#include <cstdint>
#include <string>

namespace kv::platform {

#ifdef _WIN32
using NativeSocket = std::uintptr_t;
inline constexpr NativeSocket kNoSocket = ~NativeSocket{0};
#else
using NativeSocket = int;
inline constexpr NativeSocket kNoSocket = -1;
#endif

// Makes the socket library usable in this process (Windows needs it started once); false
// when it cannot be. Safe to call from any thread, any number of times.
bool startSockets();

// A TCP socket that no child process inherits; kNoSocket on failure (see lastSocketError).
NativeSocket openStreamSocket(int family, bool nonBlocking);
void closeSocket(NativeSocket socket);
bool setNonBlocking(NativeSocket socket, bool nonBlocking);

// Bytes sent or received, or -1 with the reason in lastSocketError. Sending to a peer that
// has gone never raises a signal.
std::ptrdiff_t sendSome(NativeSocket socket, const char* data, std::size_t size);
std::ptrdiff_t receiveSome(NativeSocket socket, char* data, std::size_t size);

// Waits up to `timeoutMs` for `events` (POLLIN/POLLOUT): above 0 when ready or failed, 0 on
// time-out, -1 on error.
int pollSocket(NativeSocket socket, short events, int timeoutMs);

int lastSocketError();
// The error means "not yet": the operation would block or a connect is under way.
bool socketWouldBlock(int error);
bool socketInterrupted(int error);
std::string socketErrorText(int error);

}  // namespace kv::platform
