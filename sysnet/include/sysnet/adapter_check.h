// The one-off look for other programs' virtual adapters shortly after start-up.
#pragma once

#include <functional>
#include <string>
#include <vector>

#include "platform/timing.h"
#include "sysnet/adapters.h"

namespace kv::sysnet {

// Gives the adapters a moment to settle after the client starts.
inline constexpr Milliseconds kAdapterCheckDelay{2'000};

// The log line for what the check found.
std::string adapterCheckMessage(const std::vector<TunConflict>& conflicts);

// Waits, looks once and logs the result; a cancelled `scope` ends the wait and the check.
void runAdapterCheck(const Clock& clock = realClock(),
                     const std::function<std::vector<TunConflict>()>& detect = detectTunConflicts,
                     const CancelScope* scope = nullptr);

}  // namespace kv::sysnet
