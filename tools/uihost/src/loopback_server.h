// A loopback HTTP/1.1 listener: one thread per connection, one request each.
#pragma once

#include <atomic>
#include <condition_variable>
#include <functional>
#include <memory>
#include <mutex>

#include "http_message.h"
#include "platform/result.h"

namespace kv::uihost {

using RequestHandler = std::function<HttpResponse(const HttpRequest&)>;

class LoopbackServer {
 public:
  // Listens on 127.0.0.1 at a port the system picks.
  static Result<std::unique_ptr<LoopbackServer>> listen();
  ~LoopbackServer();
  LoopbackServer(const LoopbackServer&) = delete;
  LoopbackServer& operator=(const LoopbackServer&) = delete;

  int port() const { return port_; }

  // Serves until stop(); then waits (bounded) for the connections still answering.
  void run(const RequestHandler& handler);
  // Safe from any thread.
  void stop();

 private:
  struct Connections {
    std::mutex mutex;
    std::condition_variable idle;
    int active = 0;
  };

  LoopbackServer(int fd, int port) : fd_(fd), port_(port) {}

  int fd_;
  int port_;
  std::atomic<bool> stopping_{false};
  std::shared_ptr<Connections> connections_ = std::make_shared<Connections>();
};

}  // namespace kv::uihost
