#include "core/core_manager.h"
#include "platform/sockets.h"

namespace kv::core {

int freePort() {
  platform::NativeSocket listener = platform::openStreamSocket(AF_INET, false);
  if (listener == platform::kNoSocket) return 0;
  sockaddr_in address{};
  address.sin_family = AF_INET;
  address.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
  address.sin_port = 0;
  socklen_t length = sizeof address;
  int port = 0;
  // The socket calls take every address family through the one sockaddr header.
  auto* generic = reinterpret_cast<sockaddr*>(&address);  // NOLINT(cppcoreguidelines-pro-type-reinterpret-cast)
  if (::bind(listener, generic, sizeof address) == 0 && ::listen(listener, 1) == 0 &&
      ::getsockname(listener, generic, &length) == 0) {
    port = ntohs(address.sin_port);
  }
  platform::closeSocket(listener);
  return port;
}

}  // namespace kv::core
