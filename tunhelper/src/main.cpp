// kelvoravpn-helper: the small root service that runs the verified core and makes the
// tunnel's system changes for the window, which runs as the desktop user. It listens on a
// Unix socket (handed over by systemd, or bound itself when started by hand or by the test
// rig), lets in root and the members of its group only, and takes back what a client
// changed when the client's connection closes, and at its own start what an earlier run of
// itself left.
//
//   kelvoravpn-helper [--socket PATH] [--state DIR] [--group NAME] [--core-dir DIR]
//                     [--core-pack-url URL]...
//
// The core pack's digest is always the build's pinned one; only root chooses the options.
#include <grp.h>
#include <poll.h>
#include <sys/signalfd.h>
#include <sys/socket.h>
#include <sys/stat.h>
#include <sys/un.h>
#include <unistd.h>

#include <atomic>
#include <csignal>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <filesystem>
#include <optional>
#include <string>
#include <string_view>
#include <thread>
#include <vector>

#include "app/deployment.h"
#include "core_host.h"
#include "helper_service.h"
#include "peer_check.h"
#include "platform/command.h"
#include "store/log.h"
#include "tunhelper/helper_client.h"

namespace {

using namespace kv;
using namespace kv::tunhelper;

constexpr const char* kDefaultState = "/run/kelvoravpn";
constexpr const char* kDefaultGroup = "kelvoravpn";
constexpr const char* kDefaultCoreDir = "/var/lib/kelvoravpn/core";

struct Options {
  std::string socket = app::kInstalledHelperSocket;
  std::string state = kDefaultState;
  std::string group = kDefaultGroup;
  std::string coreDir = kDefaultCoreDir;
  std::vector<std::string> corePackUrls;  // none: the profile's
};

// One line to standard error with the journal's priority prefix (systemd reads "<N>"); stdio
// locks the stream for each call, so lines from connection threads never interleave.
void logLine(int priority, const std::string& line) {
  std::fprintf(stderr, "<%d>%s\n", priority, line.c_str());
  std::fflush(stderr);
}
void info(const std::string& line) { logLine(6, line); }
void warn(const std::string& line) { logLine(4, line); }

bool parseOptions(int argc, char** argv, Options& options) {
  for (int i = 1; i < argc; ++i) {
    const std::string_view name = argv[i];
    if (i + 1 >= argc) return false;
    const char* value = argv[++i];
    if (name == "--socket") {
      options.socket = value;
    } else if (name == "--state") {
      options.state = value;
    } else if (name == "--group") {
      options.group = value;
    } else if (name == "--core-dir") {
      options.coreDir = value;
    } else if (name == "--core-pack-url") {
      options.corePackUrls.emplace_back(value);
    } else {
      return false;
    }
  }
  return true;
}

// The socket systemd passed (LISTEN_FDS), else one bound here, readable and writable by root
// and the group only; the peer check stands behind the file's mode either way.
int listener(const Options& options, std::optional<gid_t> group) {
  const char* pid = std::getenv("LISTEN_PID");  // NOLINT(concurrency-mt-unsafe): read before any thread starts
  const char* fds = std::getenv("LISTEN_FDS");  // NOLINT(concurrency-mt-unsafe): as above
  if (pid != nullptr && fds != nullptr && std::atoi(pid) == ::getpid() && std::string_view(fds) == "1") {
    return 3;  // SD_LISTEN_FDS_START
  }
  sockaddr_un address{};
  address.sun_family = AF_UNIX;
  if (options.socket.size() >= sizeof address.sun_path) return -1;
  std::memcpy(address.sun_path, options.socket.c_str(), options.socket.size() + 1);
  std::error_code ignored;
  std::filesystem::create_directories(std::filesystem::path(options.socket).parent_path(), ignored);
  std::filesystem::remove(options.socket, ignored);
  const int fd = ::socket(AF_UNIX, SOCK_STREAM | SOCK_CLOEXEC, 0);
  if (fd < 0) return -1;
  const mode_t before = ::umask(0117);
  // NOLINTNEXTLINE(cppcoreguidelines-pro-type-reinterpret-cast): bind takes every address family as sockaddr
  const bool bound = ::bind(fd, reinterpret_cast<const sockaddr*>(&address), sizeof address) == 0;
  ::umask(before);
  if (!bound || ::listen(fd, 8) != 0) {
    ::close(fd);
    return -1;
  }
  if (group && ::chown(options.socket.c_str(), 0, *group) != 0) warn("无法把套接字交给用户组 " + options.group);
  return fd;
}

void sendReply(int fd, const Reply& reply) {
  const std::string framed = frame(encodeReply(reply));
  for (std::size_t sent = 0; sent < framed.size();) {
    const ssize_t n = ::send(fd, framed.data() + sent, framed.size() - sent, MSG_NOSIGNAL);
    if (n < 0 && errno == EINTR) continue;
    if (n <= 0) return;
    sent += static_cast<std::size_t>(n);
  }
}

// Ends a connection whose last reply has been sent. Closing with the client's request still
// unread would reset the connection and could destroy the reply before the client reads it,
// so the helper stops writing and takes what is left (briefly, and bounded) first.
void closeAfterReply(int fd) {
  ::shutdown(fd, SHUT_WR);
  char buffer[4096];
  for (int pieces = 0; pieces < 64; ++pieces) {
    pollfd wait{fd, POLLIN, 0};
    if (::poll(&wait, 1, 1000) <= 0) break;
    if (::recv(fd, buffer, sizeof buffer, 0) <= 0) break;
  }
  ::close(fd);
}

// Descriptors that came with a request; anything not taken by the request it came with is
// closed, so a client cannot pile them up in the helper.
class ReceivedDescriptors {
 public:
  ReceivedDescriptors() = default;
  ReceivedDescriptors(const ReceivedDescriptors&) = delete;
  ReceivedDescriptors& operator=(const ReceivedDescriptors&) = delete;
  ~ReceivedDescriptors() { closeAll(); }

  void take(msghdr& message) {
    for (cmsghdr* header = CMSG_FIRSTHDR(&message); header != nullptr; header = CMSG_NXTHDR(&message, header)) {
      if (header->cmsg_level != SOL_SOCKET || header->cmsg_type != SCM_RIGHTS) continue;
      const std::size_t count = (header->cmsg_len - CMSG_LEN(0)) / sizeof(int);
      for (std::size_t i = 0; i < count; ++i) {
        int fd = -1;
        std::memcpy(&fd, CMSG_DATA(header) + i * sizeof(int), sizeof fd);
        held_.push_back(fd);
      }
    }
  }
  // The one descriptor a request may carry; -1 when there is none or more than one.
  int single() const { return held_.size() == 1 ? held_.front() : -1; }
  void closeAll() {
    for (int fd : held_) ::close(fd);
    held_.clear();
  }

 private:
  std::vector<int> held_;
};

void serve(int fd, ClientId id, HelperService& service, std::optional<gid_t> group) {
  auto peer = peerOf(fd);
  if (!peer) {
    ::close(fd);
    return;
  }
  if (auto allowed = mayUse(*peer, group); !allowed) {
    warn(allowed.error().message + "（进程 " + std::to_string(peer->pid) + "）");
    sendReply(fd, Reply::failure(allowed.error().message));
    closeAfterReply(fd);
    return;
  }
  info("客户端已连接：用户 " + std::to_string(peer->uid) + "，进程 " + std::to_string(peer->pid));
  FrameReader reader;
  ReceivedDescriptors descriptors;
  std::vector<char> buffer(64 * 1024);
  for (;;) {
    iovec piece{buffer.data(), buffer.size()};
    alignas(cmsghdr) char control[CMSG_SPACE(4 * sizeof(int))] = {};
    msghdr message{};
    message.msg_iov = &piece;
    message.msg_iovlen = 1;
    message.msg_control = control;
    message.msg_controllen = sizeof control;
    const ssize_t n = ::recvmsg(fd, &message, MSG_CMSG_CLOEXEC);
    if (n < 0 && errno == EINTR) continue;
    if (n <= 0) break;
    descriptors.take(message);
    reader.append(std::string_view(buffer.data(), static_cast<std::size_t>(n)));
    while (auto text = reader.next()) {
      auto request = parseRequest(*text);
      sendReply(fd, request ? service.handle(id, request.value(), descriptors.single())
                            : Reply::failure(request.error().message));
      descriptors.closeAll();
    }
    if (reader.oversized()) {
      warn("请求过长，连接已关闭（进程 " + std::to_string(peer->pid) + "）");
      sendReply(fd, Reply::failure("请求过长"));
      break;
    }
  }
  closeAfterReply(fd);
  service.clientGone(id);
  info("客户端已断开：进程 " + std::to_string(peer->pid));
}

}  // namespace

int main(int argc, char** argv) {
  Options options;
  if (!parseOptions(argc, argv, options)) {
    std::fprintf(stderr,
                 "usage: kelvoravpn-helper [--socket PATH] [--state DIR] [--group NAME] [--core-dir DIR]"
                 " [--core-pack-url URL]...\n");
    return 2;
  }
  // Termination arrives on a descriptor the main loop watches, so every thread stays unaware.
  sigset_t ending;
  sigemptyset(&ending);
  sigaddset(&ending, SIGTERM);
  sigaddset(&ending, SIGINT);
  sigaddset(&ending, SIGHUP);
  ::pthread_sigmask(SIG_BLOCK, &ending, nullptr);
  std::signal(SIGPIPE, SIG_IGN);  // NOLINT(concurrency-mt-unsafe): before any thread starts
  const int signals = ::signalfd(-1, &ending, SFD_CLOEXEC);

  std::error_code ignored;
  std::filesystem::create_directories(options.state, ignored);
  ::chmod(options.state.c_str(), 0755);
  // The core pack's download and unpacking log their steps; they go beside the change record.
  processLog().moveTo(std::filesystem::path(options.state) / "helper.log");
  sysnet::ChangeRecord record(std::filesystem::path(options.state) / sysnet::kChangeRecordFileName);
  core::ProvisionSettings pack = app::profileCorePack(options.coreDir);
  if (!options.corePackUrls.empty()) pack.urls = options.corePackUrls;
  VerifiedCoreHost core(std::move(pack));
  HelperService service(
      record, core,
      [](const sysnet::CommandLine& command) { return platform::runCapture(command.program, command.arguments); },
      info);
  service.repairLeftovers();

  const auto group = groupNamed(options.group.c_str());
  if (!group) warn("用户组 " + options.group + " 不存在：只有 root 可以使用辅助服务");
  const int listening = listener(options, group);
  if (listening < 0 || signals < 0) {
    warn("无法监听 " + options.socket);
    return 1;
  }
  info("辅助服务已启动：" + options.socket);

  std::atomic<ClientId> nextId{1};
  for (;;) {
    pollfd waits[2] = {{listening, POLLIN, 0}, {signals, POLLIN, 0}};
    if (::poll(waits, 2, -1) < 0) continue;
    if (waits[1].revents != 0) break;
    if ((waits[0].revents & POLLIN) == 0) continue;
    const int client = ::accept4(listening, nullptr, nullptr, SOCK_CLOEXEC);
    if (client < 0) continue;
    std::thread(serve, client, nextId++, std::ref(service), group).detach();
  }
  info("辅助服务正在退出，撤销所有改动");
  service.undoEverything();
  // Connection threads may still be reading; nothing of theirs needs to be torn down.
  std::fflush(stderr);
  ::_exit(0);
}
