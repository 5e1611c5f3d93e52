/*
 * Wraps Winsock for the platform socket calls. Opening a socket first makes sure Winsock 2.2 is
 * started, then creates a TCP stream socket that started programs do not inherit, optionally
 * non-blocking. Send, receive and poll turn SOCKET_ERROR into -1, and the caller then reads
 * lastSocketError and sorts it with the would-block and interrupted checks.
 */
#include "platform/sockets.h"

#include <windows.h>

#include <mutex>

#include "wide_text.h"

namespace kv::platform {

bool startSockets() {
  // Started once and never cleaned up: sockets are used until the process ends.
  static const bool started = [] {
    WSADATA data{};
    // The lambda runs once, so a failed start is remembered and every later call fails without
    // retrying.
    return ::WSAStartup(MAKEWORD(2, 2), &data) == 0;
  }();
  return started;
}

NativeSocket openStreamSocket(int family, bool nonBlocking) {
  if (!startSockets()) return kNoSocket;
  SOCKET socket = ::WSASocketW(family, SOCK_STREAM, IPPROTO_TCP, nullptr, 0, WSA_FLAG_NO_HANDLE_INHERIT);
  if (socket == INVALID_SOCKET) return kNoSocket;
  // A socket whose mode cannot be set is closed here, so the caller gets either a ready socket or
  // kNoSocket.
  if (nonBlocking && !setNonBlocking(socket, true)) {
    ::closesocket(socket);
    return kNoSocket;
  }
  return socket;
}

void closeSocket(NativeSocket socket) { ::closesocket(socket); }

bool setNonBlocking(NativeSocket socket, bool nonBlocking) {
  u_long mode = nonBlocking ? 1 : 0;
  return ::ioctlsocket(socket, FIONBIO, &mode) == 0;
}

std::ptrdiff_t sendSome(NativeSocket socket, const char* data, std::size_t size) {
  // send and recv take an int length, so larger requests are cut to INT_MAX bytes, and the
  // returned count says how much was done.
  int chunk = size > 0x7fffffff ? 0x7fffffff : static_cast<int>(size);
  int sent = ::send(socket, data, chunk, 0);
  return sent == SOCKET_ERROR ? -1 : sent;
}

std::ptrdiff_t receiveSome(NativeSocket socket, char* data, std::size_t size) {
  int chunk = size > 0x7fffffff ? 0x7fffffff : static_cast<int>(size);
  int got = ::recv(socket, data, chunk, 0);
  return got == SOCKET_ERROR ? -1 : got;
}

int pollSocket(NativeSocket socket, short events, int timeoutMs) {
  WSAPOLLFD wait{};
  wait.fd = socket;
  wait.events = events;
  int ready = ::WSAPoll(&wait, 1, timeoutMs);
  return ready == SOCKET_ERROR ? -1 : ready;
}

int lastSocketError() { return ::WSAGetLastError(); }
bool socketWouldBlock(int error) { return error == WSAEWOULDBLOCK || error == WSAEINPROGRESS; }
bool socketInterrupted(int error) { return error == WSAEINTR; }

std::string socketErrorText(int error) {
  wchar_t* text = nullptr;
  DWORD length = ::FormatMessageW(
      FORMAT_MESSAGE_ALLOCATE_BUFFER | FORMAT_MESSAGE_FROM_SYSTEM | FORMAT_MESSAGE_IGNORE_INSERTS, nullptr,
      static_cast<DWORD>(error), 0, reinterpret_cast<wchar_t*>(&text), 0, nullptr);
  std::string message = length > 0 ? win::toUtf8(std::wstring_view(text, length)) : "socket error " + std::to_string(error);
  // FormatMessageW allocated the buffer, so it must be freed with LocalFree; system messages end
  // in CR LF, which the loop strips.
  if (text != nullptr) ::LocalFree(text);
  while (!message.empty() && (message.back() == '\n' || message.back() == '\r' || message.back() == ' ')) message.pop_back();
  return message;
}

}  // namespace kv::platform
