// Starting a script that must outlive the program that starts it, such as the update hand-over
// that waits for this process to end before it replaces its executable.
#pragma once

#include <filesystem>

#include "platform/result.h"

namespace kv::platform {

// Starts the system's script interpreter on `script` and returns without waiting for it.
// Windows: "cmd.exe" with the arguments "/C" and the script, hidden and without a console window
// (CREATE_NO_WINDOW). Linux: "/bin/sh" with the script, in a session of its own, with empty
// standard handles and none of our other handles, and not tied to our life, so it runs on after
// we exit. An interpreter that cannot be started is reported with the system's reason.
Result<void> startDetachedScript(const std::filesystem::path& script);

}  // namespace kv::platform
