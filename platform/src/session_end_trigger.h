// The system's own part of watching for the end of the process: one file per system.
#pragma once

namespace kv::platform::detail {

// Arranges, once, for the system's end requests to reach endSessionNow; false when it could not.
bool installSessionEndTrigger();

}  // namespace kv::platform::detail
