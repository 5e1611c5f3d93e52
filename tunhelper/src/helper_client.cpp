#include "tunhelper/helper_client.h"

#include <poll.h>
#include <sys/socket.h>
#include <sys/un.h>
#include <unistd.h>

#include <cerrno>
#include <cstring>
#include <memory>
#include <string>

#include "tunhelper/tun_steps.h"

namespace kv::tunhelper {
namespace {

constexpr const char* kUnreachable = "无法连接 KelvoraVPN 辅助服务";

}  // namespace

Result<std::unique_ptr<HelperClient>> HelperClient::connect(const std::filesystem::path& socketPath) {
  sockaddr_un address{};
  address.sun_family = AF_UNIX;
  const std::string path = socketPath.string();
  if (path.size() >= sizeof address.sun_path) return makeError(std::string(kUnreachable) + "：路径过长");
  std::memcpy(address.sun_path, path.c_str(), path.size() + 1);
  const int fd = ::socket(AF_UNIX, SOCK_STREAM | SOCK_CLOEXEC, 0);
  if (fd < 0) return makeError(kUnreachable);
  std::unique_ptr<HelperClient> client(new HelperClient(fd));
  // NOLINTNEXTLINE(cppcoreguidelines-pro-type-reinterpret-cast): connect takes every address family as sockaddr
  if (::connect(fd, reinterpret_cast<const sockaddr*>(&address), sizeof address) != 0) {
    return makeError(std::string(kUnreachable) + "：" + path);
  }
  auto hello = client->call(Request{Operation::Hello, {}});
  if (!hello) return hello.error();
  if (!hello.value().ok) return makeError(hello.value().error);
  return client;
}

HelperClient::~HelperClient() { ::close(socket_); }

Result<Reply> HelperClient::call(const Request& request) {
  std::lock_guard lock(mutex_);
  const std::string framed = frame(encodeRequest(request));
  for (std::size_t sent = 0; sent < framed.size();) {
    const ssize_t n = ::send(socket_, framed.data() + sent, framed.size() - sent, MSG_NOSIGNAL);
    if (n < 0 && errno == EINTR) continue;
    if (n <= 0) return makeError("KelvoraVPN 辅助服务已断开");
    sent += static_cast<std::size_t>(n);
  }
  const auto deadline = std::chrono::steady_clock::now() + kReplyLimit;
  for (;;) {
    if (auto message = reader_.next()) return parseReply(*message);
    if (reader_.oversized()) return makeError("辅助服务的回复过长");
    const auto left = std::chrono::duration_cast<std::chrono::milliseconds>(deadline - std::chrono::steady_clock::now());
    if (left.count() <= 0) return makeError("KelvoraVPN 辅助服务没有回应");
    pollfd wait{socket_, POLLIN, 0};
    const int ready = ::poll(&wait, 1, static_cast<int>(left.count()));
    if (ready < 0 && errno == EINTR) continue;
    if (ready <= 0) continue;
    char buffer[4096];
    const ssize_t n = ::recv(socket_, buffer, sizeof buffer, 0);
    if (n < 0 && errno == EINTR) continue;
    if (n <= 0) return makeError("KelvoraVPN 辅助服务已断开");
    reader_.append(std::string_view(buffer, static_cast<std::size_t>(n)));
  }
}

platform::CommandOutcome HelperClient::runTunCommand(const sysnet::CommandLine& command) {
  platform::CommandOutcome outcome;
  auto step = tunRequestFrom(command);
  if (!step) {
    outcome.error = makeError("不是辅助服务的隧道命令: " + command.program);
    return outcome;
  }
  auto reply = call(Request{Operation::Tun, *step});
  if (!reply) {
    outcome.error = reply.error();
    return outcome;
  }
  outcome.output = reply.value().data.value("output", "");
  if (!reply.value().ok) outcome.error = makeError(reply.value().error);
  return outcome;
}

}  // namespace kv::tunhelper
