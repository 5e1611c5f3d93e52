#include "platform/session_end.h"

#include "handle.h"  // brings in <windows.h> with the build's options

#include <mutex>
#include <utility>

namespace kv::platform {
namespace {

// The one handler of the process: the console's control routine has no context to carry it in.
struct Watch {
  std::mutex mutex;
  std::function<void()> onEnd;
  bool installed = false;
};

Watch& watch() {
  // Never destroyed: the system may call the routine while static objects go.
  static Watch* instance = new Watch();
  return *instance;
}

BOOL WINAPI onConsoleEvent(DWORD event) {
  switch (event) {
    case CTRL_C_EVENT:
    case CTRL_BREAK_EVENT:
    case CTRL_CLOSE_EVENT:
    case CTRL_LOGOFF_EVENT:
    case CTRL_SHUTDOWN_EVENT:
      // The system ends the process once this returns, so the teardown runs here.
      endSessionNow();
      return TRUE;
    default:
      return FALSE;
  }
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
  if (watch().installed) return;
  watch().installed = SetConsoleCtrlHandler(onConsoleEvent, TRUE) != FALSE;
}

}  // namespace kv::platform
