#include "handle.h"  // brings in <windows.h> with the build's options

#include "platform/session_end.h"
#include "session_end_trigger.h"

namespace kv::platform::detail {
namespace {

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

// The window's end-of-session messages reach endSessionNow from the window itself.
bool installSessionEndTrigger() { return SetConsoleCtrlHandler(onConsoleEvent, TRUE) != FALSE; }

}  // namespace kv::platform::detail
