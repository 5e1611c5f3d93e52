// Moves a test process into a network namespace of its own, with only a loopback
// adapter, so routes, adapters and listeners it makes never touch the host's.
// Must run before the process starts any thread (a user namespace demands it).
#pragma once

#include <fcntl.h>
#include <net/if.h>
#include <sched.h>
#include <sys/ioctl.h>
#include <sys/socket.h>
#include <unistd.h>

#include <cerrno>
#include <cstring>
#include <string>

namespace kv::test {

namespace detail {

inline bool writeProcFile(const char* path, const std::string& text) {
  int fd = ::open(path, O_WRONLY | O_CLOEXEC);
  if (fd < 0) return false;
  bool written = ::write(fd, text.data(), text.size()) == static_cast<ssize_t>(text.size());
  ::close(fd);
  return written;
}

inline bool bringLoopbackUp() {
  int fd = ::socket(AF_INET, SOCK_DGRAM | SOCK_CLOEXEC, 0);
  if (fd < 0) return false;
  ifreq request{};
  std::strncpy(request.ifr_name, "lo", IFNAMSIZ - 1);
  bool up = ::ioctl(fd, SIOCGIFFLAGS, &request) == 0;
  request.ifr_flags = static_cast<short>(request.ifr_flags | IFF_UP);
  up = up && ::ioctl(fd, SIOCSIFFLAGS, &request) == 0;
  ::close(fd);
  return up;
}

}  // namespace detail

// Empty when the process now lives in its own network; otherwise why it could not.
// As root a plain network namespace is made; otherwise a user namespace gives the
// rights inside one.
inline std::string enterPrivateNetwork() {
  if (::unshare(CLONE_NEWNET) != 0) {
    uid_t uid = ::getuid();
    gid_t gid = ::getgid();
    if (::unshare(CLONE_NEWUSER | CLONE_NEWNET) != 0) {
      return std::string("no network namespace can be made here: ") + std::strerror(errno);
    }
    detail::writeProcFile("/proc/self/setgroups", "deny");
    if (!detail::writeProcFile("/proc/self/uid_map", "0 " + std::to_string(uid) + " 1") ||
        !detail::writeProcFile("/proc/self/gid_map", "0 " + std::to_string(gid) + " 1")) {
      return "the user namespace could not be mapped";
    }
  }
  if (!detail::bringLoopbackUp()) return "the namespace's loopback adapter did not come up";
  return {};
}

}  // namespace kv::test
