/*
 * POSIX wrappers for the portable socket calls: sockets are plain descriptors, errors come from
 * errno and no start-up step is needed.
 */
#include "platform/sockets.h"

#include "errno_text.h"

#include <fcntl.h>
#include <unistd.h>

#include <cerrno>
#include <cstring>

namespace kv::platform {

bool startSockets() { return true; }

NativeSocket openStreamSocket(int family, bool nonBlocking) {
  // SOCK_CLOEXEC keeps the socket out of spawned programs; non-blocking mode is set at creation
  // with no later fcntl.
  return ::socket(family, SOCK_STREAM | SOCK_CLOEXEC | (nonBlocking ? SOCK_NONBLOCK : 0), 0);
}

void closeSocket(NativeSocket socket) { ::close(socket); }

bool setNonBlocking(NativeSocket socket, bool nonBlocking) {
  int flags = ::fcntl(socket, F_GETFL);
  if (flags < 0) return false;
  flags = nonBlocking ? (flags | O_NONBLOCK) : (flags & ~O_NONBLOCK);
  return ::fcntl(socket, F_SETFL, flags) == 0;
}

std::ptrdiff_t sendSome(NativeSocket socket, const char* data, std::size_t size) {
  // MSG_NOSIGNAL makes sending to a closed peer fail with EPIPE instead of raising SIGPIPE.
  return ::send(socket, data, size, MSG_NOSIGNAL);
}

std::ptrdiff_t receiveSome(NativeSocket socket, char* data, std::size_t size) {
  return ::recv(socket, data, size, 0);
}

// Returns poll's count: 1 when ready, 0 on timeout, -1 on error; the returned events are not
// passed back.
int pollSocket(NativeSocket socket, short events, int timeoutMs) {
  pollfd wait{socket, events, 0};
  return ::poll(&wait, 1, timeoutMs);
}

// Must be read right after the failing call, before anything else can change errno.
int lastSocketError() { return errno; }
// EINPROGRESS counts too, so a non-blocking connect still in progress is handled like a
// would-block.
bool socketWouldBlock(int error) { return error == EAGAIN || error == EWOULDBLOCK || error == EINPROGRESS; }
bool socketInterrupted(int error) { return error == EINTR; }
std::string socketErrorText(int error) { return errnoText(error); }

}  // namespace kv::platform
