// The SOCKS5 dialer against a scripted peer: the peer sends the fuzz bytes as its whole side of
// the conversation, then ends its half. Whatever they are, the dial ends with a socket or a
// message, and never reads past what it was sent. The first byte picks the kind of target.
#include <arpa/inet.h>
#include <netinet/in.h>
#include <poll.h>
#include <sys/socket.h>
#include <unistd.h>

#include <condition_variable>
#include <mutex>
#include <thread>

#include "fuzz_support.h"
#include "session/socks5_dial.h"

namespace {

class ScriptedPeer {
 public:
  ScriptedPeer() {
    listener_ = ::socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0);
    sockaddr_in address{};
    address.sin_family = AF_INET;
    address.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
    socklen_t length = sizeof address;
    kv::fuzz::require(::bind(listener_, reinterpret_cast<sockaddr*>(&address), sizeof address) == 0 &&
                          ::listen(listener_, 8) == 0 &&
                          ::getsockname(listener_, reinterpret_cast<sockaddr*>(&address), &length) == 0,
                      "a loopback listener");
    address_ = "127.0.0.1:" + std::to_string(ntohs(address.sin_port));
    thread_ = std::thread([this] { serve(); });
  }
  ~ScriptedPeer() {
    {
      std::lock_guard lock(mutex_);
      quit_ = true;
    }
    changed_.notify_all();
    thread_.join();
    ::close(listener_);
  }
  ScriptedPeer(const ScriptedPeer&) = delete;
  ScriptedPeer& operator=(const ScriptedPeer&) = delete;

  // Plays `script` to whatever connects while `dial` runs, and returns once the peer is idle again.
  template <class Dial>
  void play(std::string script, Dial&& dial) {
    {
      std::unique_lock lock(mutex_);
      script_ = std::move(script);
      dialing_ = true;
      ++round_;
    }
    changed_.notify_all();
    dial(address_);
    std::unique_lock lock(mutex_);
    dialing_ = false;
    changed_.notify_all();
    changed_.wait(lock, [this] { return served_ == round_; });
  }

 private:
  void serve() {
    for (;;) {
      std::string script;
      {
        std::unique_lock lock(mutex_);
        changed_.wait(lock, [this] { return quit_ || served_ != round_; });
        if (quit_) return;
        script = script_;
      }
      for (;;) {
        bool dialing;
        {
          std::lock_guard lock(mutex_);
          dialing = dialing_;
        }
        // Once the dial has returned, a connection it made is already waiting here.
        pollfd wait{listener_, POLLIN, 0};
        if (::poll(&wait, 1, dialing ? 5 : 0) > 0) {
          converse(::accept(listener_, nullptr, nullptr), script);
          continue;
        }
        if (!dialing) break;
      }
      std::lock_guard lock(mutex_);
      served_ = round_;
      changed_.notify_all();
    }
  }

  static void converse(int client, const std::string& script) {
    if (client < 0) return;
    std::size_t sent = 0;
    while (sent < script.size()) {
      ssize_t wrote = ::send(client, script.data() + sent, script.size() - sent, MSG_NOSIGNAL);
      if (wrote <= 0) break;
      sent += static_cast<std::size_t>(wrote);
    }
    ::shutdown(client, SHUT_WR);
    char buffer[512];
    while (::recv(client, buffer, sizeof buffer, 0) > 0) {
    }
    ::close(client);
  }

  int listener_ = -1;
  std::string address_;
  std::mutex mutex_;
  std::condition_variable changed_;
  std::string script_;
  bool dialing_ = false;
  bool quit_ = false;
  unsigned round_ = 0;
  unsigned served_ = 0;
  std::thread thread_;
};

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  static ScriptedPeer peer;
  if (size == 0) return 0;
  static constexpr std::string_view kTargets[] = {"example.com:443", "10.1.2.3:80", "[2001:db8::1]:8443"};
  std::string_view target = kTargets[data[0] % std::size(kTargets)];
  peer.play(std::string(kv::fuzz::textOf(data + 1, size - 1)), [&](const std::string& proxy) {
    auto dialed = kv::session::socks5Dial({}, proxy, target);
    if (!dialed.ok()) kv::fuzz::require(!dialed.error().message.empty(), "a failed dial says why");
  });
  return 0;
}
