// The end of the process from outside: a termination signal (log-out, shutdown, `kill`,
// Ctrl+C, a closed terminal) or, on Windows, the end of the user's session and a closed
// console. The client tears its connection down before it goes.
#pragma once

#include <functional>

namespace kv::platform {

// Calls `onEnd` on a thread of its own (Linux) or on the thread the system asks on (Windows)
// when the process is asked to end; `onEnd` is expected to end the process. Linux: SIGTERM,
// SIGINT and SIGHUP. Windows: console close, log-off and shutdown events, and Ctrl+C.
// One watcher per process; a second call replaces `onEnd`.
void watchSessionEnd(std::function<void()> onEnd);

// Runs the `onEnd` given to watchSessionEnd, if any, on the calling thread; for the
// window's own end-of-session messages (Windows).
void endSessionNow();

}  // namespace kv::platform
