// An abstract UNIX socket name is machine-wide (per network namespace) and the
// kernel drops it the moment its owner dies, so a crashed client never leaves a
// stale lock behind. The same socket listens, so a later start can connect to it
// and ask the running instance to show its window.
#include <sys/socket.h>
#include <sys/un.h>
#include <unistd.h>

#include <cerrno>
#include <cstring>
#include <optional>
#include <thread>

#include "platform/instance_lock.h"

namespace kv::platform {
namespace {

constexpr int kPendingRequests = 4;

struct LockAddress {
  sockaddr_un address{};
  socklen_t length = 0;
};

std::optional<LockAddress> lockAddress(std::string_view name) {
  LockAddress result;
  result.address.sun_family = AF_UNIX;
  // Leading NUL byte: abstract namespace, no file on disk.
  if (name.size() + 1 > sizeof(result.address.sun_path)) return std::nullopt;
  std::memcpy(result.address.sun_path + 1, name.data(), name.size());
  result.length = static_cast<socklen_t>(offsetof(sockaddr_un, sun_path) + 1 + name.size());
  return result;
}

class AbstractSocketLock final : public InstanceLock {
 public:
  explicit AbstractSocketLock(int fd) : fd_(fd) {}
  ~AbstractSocketLock() override {
    // Wakes the watcher out of accept() before the socket goes away.
    ::shutdown(fd_, SHUT_RDWR);
    if (watcher_.joinable()) watcher_.join();
    ::close(fd_);
  }
  AbstractSocketLock(const AbstractSocketLock&) = delete;
  AbstractSocketLock& operator=(const AbstractSocketLock&) = delete;

  void onShowRequest(std::function<void()> show) override {
    if (watcher_.joinable() || ::listen(fd_, kPendingRequests) != 0) return;
    watcher_ = std::thread([fd = fd_, show = std::move(show)] {
      for (;;) {
        int peer = ::accept4(fd, nullptr, nullptr, SOCK_CLOEXEC);
        if (peer < 0) {
          if (errno == EINTR || errno == ECONNABORTED) continue;
          return;  // the lock is being released
        }
        ::close(peer);
        show();
      }
    });
  }

 private:
  int fd_;
  std::thread watcher_;
};

}  // namespace

InstanceLockResult acquireInstanceLock(std::string_view name) {
  auto address = lockAddress(name);
  if (!address) return {InstanceLockOutcome::Unavailable, nullptr};
  // Close-on-exec: a child such as the proxy core must not keep the lock alive.
  int fd = ::socket(AF_UNIX, SOCK_STREAM | SOCK_CLOEXEC, 0);
  if (fd < 0) return {InstanceLockOutcome::Unavailable, nullptr};
  // NOLINTNEXTLINE(cppcoreguidelines-pro-type-reinterpret-cast): bind takes every address family as sockaddr
  if (::bind(fd, reinterpret_cast<sockaddr*>(&address->address), address->length) != 0) {
    int error = errno;
    ::close(fd);
    return {error == EADDRINUSE ? InstanceLockOutcome::HeldElsewhere : InstanceLockOutcome::Unavailable,
            nullptr};
  }
  return {InstanceLockOutcome::Acquired, std::make_unique<AbstractSocketLock>(fd)};
}

bool showRunningInstance(std::string_view name) {
  auto address = lockAddress(name);
  if (!address) return false;
  int fd = ::socket(AF_UNIX, SOCK_STREAM | SOCK_CLOEXEC, 0);
  if (fd < 0) return false;
  // The connection itself is the request; the holder accepts and closes it.
  // NOLINTNEXTLINE(cppcoreguidelines-pro-type-reinterpret-cast): connect takes every address family as sockaddr
  bool reached = ::connect(fd, reinterpret_cast<sockaddr*>(&address->address), address->length) == 0;
  ::close(fd);
  return reached;
}

}  // namespace kv::platform
