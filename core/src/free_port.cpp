#include "core/core_manager.h"
#include "platform/sockets.h"

namespace kv::core {
namespace {

// A loopback listener on a port of the system's choosing, closed with the object.
class PortHolder {
 public:
  PortHolder() : socket_(platform::openStreamSocket(AF_INET, false)) {
    if (socket_ == platform::kNoSocket) return;
    sockaddr_in address{};
    address.sin_family = AF_INET;
    address.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
    address.sin_port = 0;
    socklen_t length = sizeof address;
    // The socket calls take every address family through the one sockaddr header.
    auto* generic = reinterpret_cast<sockaddr*>(&address);  // NOLINT(cppcoreguidelines-pro-type-reinterpret-cast)
    if (::bind(socket_, generic, sizeof address) == 0 && ::listen(socket_, 1) == 0 &&
        ::getsockname(socket_, generic, &length) == 0) {
      port_ = ntohs(address.sin_port);
    }
  }
  ~PortHolder() {
    if (socket_ != platform::kNoSocket) platform::closeSocket(socket_);
  }
  PortHolder(const PortHolder&) = delete;
  PortHolder& operator=(const PortHolder&) = delete;

  int port() const { return port_; }

 private:
  platform::NativeSocket socket_;
  int port_ = 0;
};

}  // namespace

int freePort() { return PortHolder().port(); }

std::pair<int, int> twoFreePorts() {
  // The first port stays held while the second is chosen; released one by one, the system
  // could hand the same port out twice, and the core would fail to open its second listener.
  PortHolder first;
  PortHolder second;
  return {first.port(), second.port()};
}

}  // namespace kv::core
