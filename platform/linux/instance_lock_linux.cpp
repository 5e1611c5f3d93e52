// An abstract UNIX socket name is machine-wide (per network namespace) and the
// kernel drops it the moment its owner dies, so a crashed client never leaves a
// stale lock behind.
#include <sys/socket.h>
#include <sys/un.h>
#include <unistd.h>

#include <cerrno>
#include <cstring>

#include "platform/instance_lock.h"

namespace kv::platform {
namespace {

class AbstractSocketLock final : public InstanceLock {
 public:
  explicit AbstractSocketLock(int fd) : fd_(fd) {}
  ~AbstractSocketLock() override { ::close(fd_); }
  AbstractSocketLock(const AbstractSocketLock&) = delete;
  AbstractSocketLock& operator=(const AbstractSocketLock&) = delete;

 private:
  int fd_;
};

}  // namespace

InstanceLockResult acquireInstanceLock(std::string_view name) {
  sockaddr_un address{};
  address.sun_family = AF_UNIX;
  // Leading NUL byte: abstract namespace, no file on disk.
  if (name.size() + 1 > sizeof(address.sun_path)) return {InstanceLockOutcome::Unavailable, nullptr};
  std::memcpy(address.sun_path + 1, name.data(), name.size());
  auto length = static_cast<socklen_t>(offsetof(sockaddr_un, sun_path) + 1 + name.size());

  // Close-on-exec: a child such as the proxy core must not keep the lock alive.
  int fd = ::socket(AF_UNIX, SOCK_STREAM | SOCK_CLOEXEC, 0);
  if (fd < 0) return {InstanceLockOutcome::Unavailable, nullptr};
  if (::bind(fd, reinterpret_cast<sockaddr*>(&address), length) != 0) {
    int error = errno;
    ::close(fd);
    return {error == EADDRINUSE ? InstanceLockOutcome::HeldElsewhere : InstanceLockOutcome::Unavailable,
            nullptr};
  }
  return {InstanceLockOutcome::Acquired, std::make_unique<AbstractSocketLock>(fd)};
}

}  // namespace kv::platform
