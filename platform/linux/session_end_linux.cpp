#include <fcntl.h>
#include <signal.h>
#include <unistd.h>

#include <atomic>
#include <cerrno>
#include <mutex>
#include <thread>
#include <utility>

#include "platform/session_end.h"

namespace kv::platform {
namespace {

// The one handler of the process: signals have no context to carry it in.
struct Watch {
  std::mutex mutex;
  std::function<void()> onEnd;
  bool started = false;
};

Watch& watch() {
  // Never destroyed: the watcher thread may still use it while static objects go.
  static Watch* instance = new Watch();
  return *instance;
}

// Where the handler tells the watcher; a handler may do little more than write a byte.
std::atomic<int> wakeHandle{-1};

void onSignal(int) {
  const int saved = errno;
  const char byte = 1;
  ssize_t ignored = ::write(wakeHandle.load(), &byte, 1);
  (void)ignored;
  errno = saved;
}

}  // namespace

void endSessionNow() {
  std::function<void()> onEnd;
  {
    std::lock_guard lock(watch().mutex);
    onEnd = watch().onEnd;
  }
  if (onEnd) onEnd();
}

void watchSessionEnd(std::function<void()> onEnd) {
  std::lock_guard lock(watch().mutex);
  watch().onEnd = std::move(onEnd);
  if (watch().started) return;
  int ends[2];
  if (::pipe2(ends, O_CLOEXEC | O_NONBLOCK) != 0) return;
  // The reading end waits; only the handler's end must never block.
  ::fcntl(ends[0], F_SETFL, 0);
  wakeHandle = ends[1];
  watch().started = true;
  std::thread([readEnd = ends[0]] {
    char byte = 0;
    while (::read(readEnd, &byte, 1) != 1) {
    }
    endSessionNow();
  }).detach();
  // A handler rather than a blocked mask: whichever thread the signal lands on (libraries
  // start threads of their own), the default action (ending the process on the spot, with
  // the network still changed) never runs.
  struct sigaction action {};
  action.sa_handler = onSignal;
  sigemptyset(&action.sa_mask);
  action.sa_flags = SA_RESTART;
  for (int signal : {SIGTERM, SIGINT, SIGHUP}) ::sigaction(signal, &action, nullptr);
}

}  // namespace kv::platform
