// The hand-over that installs a downloaded build: a small script that waits for the running
// client to end, copies the new executable over it, starts it and deletes itself. Both systems'
// forms are built here, so the Windows text is checked on any machine.
#pragma once

#include <cstdint>
#include <string>

#include "platform/result.h"

namespace kv::api {

enum class UpdateSystem { windows, linux };

// The system this client runs on, as the service knows it.
UpdateSystem runningUpdateSystem();

// Windows "KelvoraVPN-<code>.exe", Linux "KelvoraVPN-<code>".
std::string newExecutableName(UpdateSystem system, std::int64_t versionCode);

// Windows "apply_update.cmd", Linux "apply_update.sh".
std::string handOverScriptName(UpdateSystem system);

// Paths are UTF-8 text.
struct HandOverPlan {
  int processId = 0;
  std::string newExecutable;
  std::string runningExecutable;
};

// The twelve-line batch script, LF line ends, one LF at the end, no byte-order mark. Paths stand
// inside double quotes with every % doubled, so nothing in them expands or ends the quoting; a
// path holding a double quote or a line break cannot be quoted for cmd and is refused.
Result<std::string> windowsHandOverScript(const HandOverPlan& plan);

// The same steps for /bin/sh: poll about once a second until the process id is gone, copy the new
// executable into the running one's file (which keeps that file's permission bits), start it
// detached, delete the script. Paths are single-quoted.
std::string posixHandOverScript(const HandOverPlan& plan);

Result<std::string> handOverScript(UpdateSystem system, const HandOverPlan& plan);

// `text` as one single-quoted word of the POSIX shell: ' becomes '\''.
std::string shellQuoted(const std::string& text);

}  // namespace kv::api
