/*
 * Accepts connections on a loopback socket and serves each one on its own detached thread. That
 * thread reads until parseRequest reports a complete, invalid or oversized request, answers once
 * and closes. A Connections counter, shared through shared_ptr and guarded by its mutex, tracks
 * threads still serving. After stop, run leaves its accept loop and waits a bounded time for that
 * count to reach zero.
 */
#include "loopback_server.h"

#include <arpa/inet.h>
#include <netinet/in.h>
#include <sys/socket.h>
#include <sys/time.h>
#include <unistd.h>

#include <cerrno>
#include <chrono>
#include <cstring>
#include <string>
#include <thread>

namespace kv::uihost {
namespace {

constexpr int kBacklog = 32;
// A browser keeps speculative connections open without sending; they must not pile up forever.
constexpr auto kReceiveTimeout = std::chrono::seconds(30);
constexpr auto kDrainTimeout = std::chrono::seconds(5);
constexpr std::size_t kReadChunk = 8192;

class Socket {
 public:
  explicit Socket(int fd) : fd_(fd) {}
  ~Socket() {
    if (fd_ >= 0) ::close(fd_);
  }
  Socket(const Socket&) = delete;
  Socket& operator=(const Socket&) = delete;
  int fd() const { return fd_; }

 private:
  int fd_;
};

bool sendAll(int fd, const std::string& data) {
  std::size_t sent = 0;
  while (sent < data.size()) {
    // MSG_NOSIGNAL makes a peer that has closed produce an error return instead of SIGPIPE. A
    // short write loops for the remainder.
    ssize_t n = ::send(fd, data.data() + sent, data.size() - sent, MSG_NOSIGNAL);
    if (n < 0 && errno == EINTR) continue;
    if (n <= 0) return false;
    sent += static_cast<std::size_t>(n);
  }
  return true;
}

HttpResponse plainError(int status, std::string text) {
  HttpResponse response;
  response.status = status;
  response.body = std::move(text);
  return response;
}

void serveConnection(int fd, const RequestHandler& handler) {
  Socket socket(fd);
  timeval timeout{};
  // A recv blocked longer than this fails with n < 0 below and ends the connection without a
  // reply.
  timeout.tv_sec = static_cast<time_t>(kReceiveTimeout.count());
  ::setsockopt(fd, SOL_SOCKET, SO_RCVTIMEO, &timeout, sizeof timeout);

  std::string received;
  HttpRequest request;
  char chunk[kReadChunk];
  for (;;) {
    ParseStatus status = parseRequest(received, request);
    if (status == ParseStatus::Complete) break;
    if (status == ParseStatus::Invalid) {
      sendAll(fd, formatResponse(plainError(400, "bad request")));
      return;
    }
    if (status == ParseStatus::TooLarge) {
      sendAll(fd, formatResponse(plainError(413, "too large")));
      return;
    }
    ssize_t n = ::recv(fd, chunk, sizeof chunk, 0);
    if (n < 0 && errno == EINTR) continue;
    // The peer closed, or the timeout expired, before a whole request arrived; the socket closes
    // without an answer.
    if (n <= 0) return;
    received.append(chunk, static_cast<std::size_t>(n));
  }
  sendAll(fd, formatResponse(handler(request)));
}

}  // namespace

Result<std::unique_ptr<LoopbackServer>> LoopbackServer::listen() {
  int fd = ::socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0);
  if (fd < 0) return makeError(std::string("socket: ") + std::strerror(errno));
  sockaddr_in address{};
  address.sin_family = AF_INET;
  address.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
  // Port 0 lets the system pick a port, and getsockname then reads the chosen one back.
  address.sin_port = 0;
  socklen_t length = sizeof address;
  if (::bind(fd, reinterpret_cast<sockaddr*>(&address), sizeof address) != 0 || ::listen(fd, kBacklog) != 0 ||
      ::getsockname(fd, reinterpret_cast<sockaddr*>(&address), &length) != 0) {
    std::string reason = std::strerror(errno);
    ::close(fd);
    return makeError("listen: " + reason);
  }
  return std::unique_ptr<LoopbackServer>(new LoopbackServer(fd, ntohs(address.sin_port)));
}

LoopbackServer::~LoopbackServer() { ::close(fd_); }

void LoopbackServer::run(const RequestHandler& handler) {
  // The handler is copied once into a shared_ptr, so detached threads keep it alive after run
  // returns.
  auto shared = std::make_shared<RequestHandler>(handler);
  while (!stopping_) {
    int client = ::accept4(fd_, nullptr, nullptr, SOCK_CLOEXEC);
    if (client < 0) {
      if (errno == EINTR || errno == ECONNABORTED) continue;
      break;  // stop() shut the listener down
    }
    {
      // The count is raised before the thread starts, so the drain wait below cannot miss a
      // connection just accepted.
      std::lock_guard lock(connections_->mutex);
      ++connections_->active;
    }
    // connections is captured by value, which keeps the counter alive even if the server is
    // destroyed first.
    std::thread([client, shared, connections = connections_] {
      serveConnection(client, *shared);
      std::lock_guard lock(connections->mutex);
      --connections->active;
      connections->idle.notify_all();
    }).detach();
  }
  std::unique_lock lock(connections_->mutex);
  connections_->idle.wait_for(lock, kDrainTimeout, [this] { return connections_->active == 0; });
}

void LoopbackServer::stop() {
  // Shutting down the listener makes a pending or later accept4 fail, which ends run's loop.
  stopping_ = true;
  ::shutdown(fd_, SHUT_RDWR);
}

}  // namespace kv::uihost
