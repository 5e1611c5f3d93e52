// A SOCKS5 server on loopback that plays a script for one connection: it answers
// the greeting and the request with canned bytes and records every byte it got.
#pragma once

#include <arpa/inet.h>
#include <netinet/in.h>
#include <poll.h>
#include <sys/socket.h>
#include <unistd.h>

#include <algorithm>
#include <atomic>
#include <chrono>
#include <optional>
#include <string>
#include <thread>
#include <utility>

#include "support/loopback_listener.h"

namespace kv::test {

inline std::string bytes(std::initializer_list<int> values) {
  std::string text;
  for (int value : values) text += static_cast<char>(value);
  return text;
}

class ScriptedProxy {
 public:
  struct Script {
    std::string greetingAnswer = bytes({0x05, 0x00});
    // Sent once the whole request has arrived; may carry stream bytes after the reply.
    std::string reply = bytes({0x05, 0x00, 0x00, 0x01, 127, 0, 0, 1, 0x1F, 0x90});
    // Hang up right after the last answer instead of waiting for the client.
    bool closeAfterReply = false;
    // Answer nothing at all after accepting (a stalled proxy).
    bool stall = false;
  };

  explicit ScriptedProxy(Script script) : script_(std::move(script)), listener_(4) {
    thread_ = std::thread([this] { serve(); });
  }

  ~ScriptedProxy() {
    stop_ = true;
    if (thread_.joinable()) thread_.join();
  }

  ScriptedProxy(const ScriptedProxy&) = delete;
  ScriptedProxy& operator=(const ScriptedProxy&) = delete;

  int port() const { return listener_.port(); }
  std::string address() const { return "127.0.0.1:" + std::to_string(listener_.port()); }

  // Waits for the connection to end (the client closed it), then tells what came in.
  std::string received() {
    finish();
    return received_;
  }
  bool accepted() {
    finish();
    return accepted_;
  }
  // Ends the conversation from the proxy's side at once.
  void hangUp() { stop_ = true; }
  // While the conversation runs: whether this many bytes have come in so far.
  bool gotAtLeast(std::size_t count) const { return count_ >= count; }

 private:
  static constexpr std::chrono::milliseconds kStep{10};
  // Only catches a hang: a client that neither talks nor closes.
  static constexpr std::chrono::seconds kIdleLimit{20};

  void finish() {
    if (thread_.joinable()) {
      done_ = true;
      thread_.join();
    }
  }

  // Reads exactly `count` bytes into the record; false at the end of the stream.
  bool take(int client, std::size_t count) {
    while (count > 0) {
      char buffer[512];
      if (!readable(client)) return false;
      ssize_t got = ::recv(client, buffer, std::min(count, sizeof buffer), 0);
      if (got <= 0) return false;
      received_.append(buffer, static_cast<std::size_t>(got));
      count_ += static_cast<std::size_t>(got);
      count -= static_cast<std::size_t>(got);
    }
    return true;
  }

  bool readable(int fd) const {
    auto until = std::chrono::steady_clock::now() + kIdleLimit;
    while (std::chrono::steady_clock::now() < until) {
      pollfd wait{fd, POLLIN, 0};
      if (::poll(&wait, 1, static_cast<int>(kStep.count())) > 0) return true;
      if (stop_) return false;
    }
    return false;
  }

  void serve() {
    int client = -1;
    // Waits for one client; a dial refused before connecting leaves the test to say so.
    for (;;) {
      // Once told to finish, one last look catches a connection already waiting.
      const bool last = stop_ || done_;
      pollfd wait{listener_.fd(), POLLIN, 0};
      if (::poll(&wait, 1, last ? 0 : static_cast<int>(kStep.count())) > 0) {
        client = ::accept(listener_.fd(), nullptr, nullptr);
        break;
      }
      if (last) break;
    }
    if (client < 0) return;
    accepted_ = true;
    conversation(client);
    if (script_.closeAfterReply) {
      ::close(client);
      return;
    }
    // Keep recording until the client closes, so late bytes show.
    while (take(client, 1)) {
    }
    ::close(client);
  }

  void conversation(int client) {
    if (!take(client, 3)) return;
    if (script_.stall) return;
    send(client, script_.greetingAnswer);
    if (script_.greetingAnswer != bytes({0x05, 0x00})) return;
    if (!take(client, 4)) return;
    std::size_t addressBytes = 0;
    switch (received_.back()) {
      case 0x01:
        addressBytes = 4;
        break;
      case 0x04:
        addressBytes = 16;
        break;
      case 0x03:
        if (!take(client, 1)) return;
        addressBytes = static_cast<unsigned char>(received_.back());
        break;
      default:
        return;
    }
    if (!take(client, addressBytes + 2)) return;
    send(client, script_.reply);
  }

  static void send(int client, const std::string& data) { ::send(client, data.data(), data.size(), MSG_NOSIGNAL); }

  Script script_;
  LoopbackListener listener_;
  std::atomic<bool> stop_{false};
  std::atomic<bool> done_{false};
  std::atomic<std::size_t> count_{0};
  bool accepted_ = false;
  std::string received_;
  std::thread thread_;
};

}  // namespace kv::test
