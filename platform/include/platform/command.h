// Running a system command out of sight and keeping what it printed.
#pragma once

#include <optional>
#include <string>
#include <vector>

#include "platform/result.h"
#include "platform/timing.h"

namespace kv::platform {

// A system command that has not ended by then is stopped and counts as failed.
inline constexpr Milliseconds kCommandTimeLimit{30'000};

struct CommandOutcome {
  // Standard output and standard error together, in the order they were written.
  std::string output;
  // Set when the command could not start, was stopped, or ended with a non-zero status.
  std::optional<Error> error;

  bool ok() const { return !error.has_value(); }
};

// Runs `program` with `arguments` passed one by one, never through a shell, with no
// window and no console; standard input is empty. A bare name is a system program:
// on Windows the one in the system folder (".exe" added when the name has none),
// never one in the current or the executable's folder; on Linux the search path's.
CommandOutcome runCapture(const std::string& program, const std::vector<std::string>& arguments,
                          Milliseconds timeLimit = kCommandTimeLimit);

}  // namespace kv::platform
