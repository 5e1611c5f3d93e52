#include <fcntl.h>
#include <signal.h>
#include <unistd.h>

#include <atomic>
#include <cerrno>
#include <thread>

#include "platform/session_end.h"
#include "session_end_trigger.h"

namespace kv::platform::detail {
namespace {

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

bool installSessionEndTrigger() {
  int ends[2];
  if (::pipe2(ends, O_CLOEXEC | O_NONBLOCK) != 0) return false;
  // The reading end waits; only the handler's end must never block.
  ::fcntl(ends[0], F_SETFL, 0);
  wakeHandle = ends[1];
  std::thread([readEnd = ends[0]] {
    char byte = 0;
    while (::read(readEnd, &byte, 1) != 1) {
    }
    endSessionNow();
  }).detach();
  // A handler rather than a blocked mask: whichever thread the signal lands on (libraries
  // start threads of their own), the default action (ending the process on the spot, with
  // the network still changed) never runs. SIGTERM: log-out, shutdown, `kill`; SIGINT:
  // Ctrl+C; SIGHUP: a closed terminal.
  struct sigaction action {};
  action.sa_handler = onSignal;
  sigemptyset(&action.sa_mask);
  action.sa_flags = SA_RESTART;
  for (int signal : {SIGTERM, SIGINT, SIGHUP}) ::sigaction(signal, &action, nullptr);
  return true;
}

}  // namespace kv::platform::detail
