/*
 * Client side of the helper's socket protocol. HelperClient keeps one Unix stream connection,
 * opened when needed and greeted with a Hello, and serialises calls under its mutex. Each call
 * sends one framed request, optionally carrying a descriptor, then waits for one framed reply
 * within a deadline set by the operation. A transport failure drops the connection, so the next
 * call reconnects from scratch. HelperCoreLauncher and HelperCoreChild turn core start, status and
 * stop into such calls, and runTunCommand does the same for tunnel commands.
 */
#include "tunhelper/helper_client.h"

#include <fcntl.h>
#include <poll.h>
#include <sys/socket.h>
#include <sys/un.h>
#include <unistd.h>

#include <cerrno>
#include <cstring>
#include <memory>
#include <string>
#include <system_error>

#include "tunhelper/tun_steps.h"

namespace kv::tunhelper {
namespace {

constexpr const char* kUnreachable = "无法连接 KelvoraVPN 辅助服务";
constexpr const char* kGone = "KelvoraVPN 辅助服务已断开";

// Sends all of `bytes`, the descriptor (if any) riding on the first piece.
bool sendAll(int socket, const std::string& bytes, int descriptor) {
  // The descriptor goes only with the first sendmsg; if that sends part of the bytes, plain send
  // delivers the rest, so the helper receives the descriptor exactly once.
  std::size_t sent = 0;
  if (descriptor >= 0) {
    iovec piece{const_cast<char*>(bytes.data()), bytes.size()};  // NOLINT(cppcoreguidelines-pro-type-const-cast): sendmsg only reads
    // Room for exactly one int under SCM_RIGHTS, aligned so CMSG_FIRSTHDR can point into it.
    alignas(cmsghdr) char control[CMSG_SPACE(sizeof(int))] = {};
    msghdr message{};
    message.msg_iov = &piece;
    message.msg_iovlen = 1;
    message.msg_control = control;
    message.msg_controllen = sizeof control;
    cmsghdr* header = CMSG_FIRSTHDR(&message);
    header->cmsg_level = SOL_SOCKET;
    header->cmsg_type = SCM_RIGHTS;
    header->cmsg_len = CMSG_LEN(sizeof(int));
    std::memcpy(CMSG_DATA(header), &descriptor, sizeof(int));
    ssize_t n = 0;
    do {
      n = ::sendmsg(socket, &message, MSG_NOSIGNAL);
    } while (n < 0 && errno == EINTR);
    if (n <= 0) return false;
    sent = static_cast<std::size_t>(n);
  }
  while (sent < bytes.size()) {
    const ssize_t n = ::send(socket, bytes.data() + sent, bytes.size() - sent, MSG_NOSIGNAL);
    if (n < 0 && errno == EINTR) continue;
    if (n <= 0) return false;
    sent += static_cast<std::size_t>(n);
  }
  return true;
}

// PrepareCore and StartCore get the longer kPrepareReplyLimit; every other operation gets
// kReplyLimit.
std::chrono::seconds replyLimitOf(Operation op) {
  return op == Operation::PrepareCore || op == Operation::StartCore ? kPrepareReplyLimit : kReplyLimit;
}

// A core that the helper runs; this object holds only the pid and asks the helper, over the shared
// client, for everything else.
class HelperCoreChild final : public core::CoreChild {
 public:
  HelperCoreChild(std::shared_ptr<HelperClient> helper, int pid) : helper_(std::move(helper)), pid_(pid) {}
  int pid() const override { return pid_; }
  // True only when the helper answers, says a core runs, and that core's pid is this child's; a
  // transport error, or a core started since, reads as not running.
  bool running() const override {
    auto reply = helper_->call(Request{Operation::CoreStatus, {}, {}, 0});
    return reply && reply.value().ok && reply.value().data.value("running", false) &&
           reply.value().data.value("pid", 0) == pid_;
  }
  // The pid goes with the request so the helper ends this core only if it is still the running
  // one; the reply is ignored.
  void stopTree() override { (void)helper_->call(Request{Operation::StopCore, {}, {}, pid_}); }

 private:
  std::shared_ptr<HelperClient> helper_;
  int pid_;
};

}  // namespace

HelperClient::HelperClient(std::filesystem::path socket) : path_(std::move(socket)) {}

Result<std::unique_ptr<HelperClient>> HelperClient::connect(const std::filesystem::path& socketPath) {
  auto client = std::make_unique<HelperClient>(socketPath);
  std::lock_guard lock(client->mutex_);
  if (auto connected = client->connectLocked(); !connected) return connected.error();
  return client;
}

HelperClient::~HelperClient() { dropLocked(); }

void HelperClient::dropLocked() {
  if (socket_ >= 0) ::close(socket_);
  socket_ = -1;
  // A fresh reader, so half a frame left from the old connection is never read as the start of the
  // next connection's reply.
  reader_ = FrameReader();
}

Result<void> HelperClient::connectLocked() {
  sockaddr_un address{};
  address.sun_family = AF_UNIX;
  const std::string path = path_.string();
  // Using >= leaves room for the terminating NUL copied below, so the path may fill at most sizeof
  // sun_path minus one bytes.
  if (path.size() >= sizeof address.sun_path) return makeError(std::string(kUnreachable) + "：路径过长");
  std::memcpy(address.sun_path, path.c_str(), path.size() + 1);
  socket_ = ::socket(AF_UNIX, SOCK_STREAM | SOCK_CLOEXEC, 0);
  if (socket_ < 0) return makeError(kUnreachable);
  // NOLINTNEXTLINE(cppcoreguidelines-pro-type-reinterpret-cast): connect takes every address family as sockaddr
  if (::connect(socket_, reinterpret_cast<const sockaddr*>(&address), sizeof address) != 0) {
    dropLocked();
    return makeError(std::string(kUnreachable) + "：" + path);
  }
  // The Hello exchange checks that the peer speaks this protocol version, because parseReply
  // checks v, before the connection is kept.
  auto hello = exchangeLocked(Request{Operation::Hello, {}, {}, 0}, -1);
  if (hello && hello.value().ok) return {};
  dropLocked();
  return hello ? makeError(hello.value().error) : hello.error();
}

Result<Reply> HelperClient::call(const Request& request, int descriptor) {
  std::lock_guard lock(mutex_);
  if (socket_ < 0) {
    if (auto connected = connectLocked(); !connected) return connected.error();
  }
  auto reply = exchangeLocked(request, descriptor);
  // A connection that failed mid-way is of no further use; the next call opens a new one.
  if (!reply) dropLocked();
  return reply;
}

Result<Reply> HelperClient::exchangeLocked(const Request& request, int descriptor) {
  if (!sendAll(socket_, frame(encodeRequest(request)), descriptor)) return makeError(kGone);
  // The deadline is fixed once per request, so EINTR, short polls or wakeups without data never
  // extend it.
  const auto deadline = std::chrono::steady_clock::now() + replyLimitOf(request.op);
  for (;;) {
    if (auto message = reader_.next()) return parseReply(*message);
    if (reader_.oversized()) return makeError("辅助服务的回复过长");
    const auto left = std::chrono::duration_cast<std::chrono::milliseconds>(deadline - std::chrono::steady_clock::now());
    if (left.count() <= 0) return makeError("KelvoraVPN 辅助服务没有回应");
    pollfd wait{socket_, POLLIN, 0};
    const int ready = ::poll(&wait, 1, static_cast<int>(left.count()));
    if (ready < 0 && errno == EINTR) continue;
    // A poll timeout loops back to the deadline check above, which then reports that the helper
    // did not answer.
    if (ready <= 0) continue;
    char buffer[4096];
    const ssize_t n = ::recv(socket_, buffer, sizeof buffer, 0);
    if (n < 0 && errno == EINTR) continue;
    // recv returning 0 means the helper closed the connection.
    if (n <= 0) return makeError(kGone);
    reader_.append(std::string_view(buffer, static_cast<std::size_t>(n)));
  }
}

platform::CommandOutcome HelperClient::runTunCommand(const sysnet::CommandLine& command) {
  platform::CommandOutcome outcome;
  // Only command lines that tunRequestFrom maps to a tunnel step are forwarded; anything else
  // fails here without contacting the helper.
  auto step = tunRequestFrom(command);
  if (!step) {
    outcome.error = makeError("不是辅助服务的隧道命令: " + command.program);
    return outcome;
  }
  auto reply = call(Request{Operation::Tun, *step, {}, 0});
  if (!reply) {
    outcome.error = reply.error();
    return outcome;
  }
  outcome.output = reply.value().data.value("output", "");
  if (!reply.value().ok) outcome.error = makeError(reply.value().error);
  return outcome;
}

Result<std::shared_ptr<core::CoreChild>> HelperCoreLauncher::startWithInput(const platform::ChildSpec& spec,
                                                                           std::string config) {
  if (spec.outputFile.empty()) return makeError("缺少内核控制台文件");
  // Opened in this process with the client's own rights, created 0600 if absent and not truncated,
  // so the helper only ever receives a file the client could already write.
  const int console = ::open(spec.outputFile.c_str(), O_WRONLY | O_CREAT | O_CLOEXEC, 0600);
  if (console < 0) return makeError(spec.outputFile.string() + ": " + std::error_code(errno, std::generic_category()).message());
  // The helper receives its own copy of the descriptor with the request, so this process closes
  // its copy right after the call, whatever the outcome.
  auto reply = helper_->call(Request{Operation::StartCore, {}, std::move(config), 0}, console);
  ::close(console);
  if (!reply) return reply.error();
  if (!reply.value().ok) return makeError(reply.value().error);
  const int pid = reply.value().data.value("pid", 0);
  if (pid <= 0) return makeError("辅助服务的回复不完整");
  return std::shared_ptr<core::CoreChild>(std::make_shared<HelperCoreChild>(helper_, pid));
}

Result<std::shared_ptr<core::CoreChild>> HelperCoreLauncher::start(const platform::ChildSpec&) {
  // The helper takes the core's configuration only as StartCore's config, so the plain start is
  // always refused.
  return makeError("辅助服务只从标准输入接收内核配置");
}

Result<std::filesystem::path> prepareHelperCore(HelperClient& helper) {
  auto reply = helper.call(Request{Operation::PrepareCore, {}, {}, 0});
  if (!reply) return reply.error();
  if (!reply.value().ok) return makeError(reply.value().error);
  const std::string path = reply.value().data.value("path", "");
  if (path.empty()) return makeError("辅助服务的回复不完整");
  return std::filesystem::path(path);
}

}  // namespace kv::tunhelper
