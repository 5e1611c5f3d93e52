// The few socket calls the stand-in makes, on either system: it runs as "xray" on Linux
// and as "xray.exe" on Windows (under Wine in the Windows tests).
#pragma once

#include <cstddef>
#include <string>

#ifdef _WIN32
#include <winsock2.h>
#include <ws2tcpip.h>
#else
#include <arpa/inet.h>
#include <netdb.h>
#include <netinet/in.h>
#include <poll.h>
#include <sys/socket.h>
#include <unistd.h>

#include <cerrno>
#include <cstring>
#endif

namespace testcore {

#ifdef _WIN32
using Socket = SOCKET;
inline constexpr Socket kNoSocket = INVALID_SOCKET;
inline constexpr int kNoInherit = 0;  // Windows sockets are not inherited by our (absent) children

// Winsock must be started before any socket call; listenOn calls this for every listener, and each
// successful call adds to Winsock's start count.
inline bool startSockets() {
  WSADATA data;
  return WSAStartup(MAKEWORD(2, 2), &data) == 0;
}
inline void closeSocket(Socket socket) { ::closesocket(socket); }
// The int cast limits one call to INT_MAX bytes; the send and receive loops retry for the rest.
inline long sendSome(Socket socket, const void* data, std::size_t size) {
  return ::send(socket, static_cast<const char*>(data), static_cast<int>(size), 0);
}
inline long recvSome(Socket socket, void* data, std::size_t size) {
  return ::recv(socket, static_cast<char*>(data), static_cast<int>(size), 0);
}
// A timeout of -1 waits without limit, matching poll on Linux.
inline int pollSockets(pollfd* sockets, unsigned long count) { return ::WSAPoll(sockets, count, -1); }
inline Socket acceptOne(Socket listener) { return ::accept(listener, nullptr, nullptr); }
// Gives only the numeric Winsock code, not a message.
inline std::string socketErrorText() { return "socket error " + std::to_string(::WSAGetLastError()); }
#else
using Socket = int;
inline constexpr Socket kNoSocket = -1;
// Sockets opened with this flag are closed across exec.
inline constexpr int kNoInherit = SOCK_CLOEXEC;

inline bool startSockets() { return true; }
inline void closeSocket(Socket socket) { ::close(socket); }
inline long sendSome(Socket socket, const void* data, std::size_t size) {
  // MSG_NOSIGNAL makes a send to a closed peer fail with EPIPE instead of raising SIGPIPE.
  return ::send(socket, data, size, MSG_NOSIGNAL);
}
inline long recvSome(Socket socket, void* data, std::size_t size) { return ::recv(socket, data, size, 0); }
inline int pollSockets(pollfd* sockets, unsigned long count) { return ::poll(sockets, count, -1); }
// accept4 marks the accepted socket close-on-exec in the same call.
inline Socket acceptOne(Socket listener) { return ::accept4(listener, nullptr, nullptr, SOCK_CLOEXEC); }
// Reads errno, so it must run before any other call can change it.
inline std::string socketErrorText() { return std::strerror(errno); }
#endif

}  // namespace testcore
