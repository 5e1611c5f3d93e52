// "closeConflicts" and the "conflicts" entry of the status reply.
#pragma once

#include <functional>
#include <nlohmann/json.hpp>
#include <vector>

#include "bridge/app.h"
#include "platform/timing.h"
#include "store/store.h"
#include "sysnet/adapters.h"
#include "sysnet/system_proxy.h"

namespace kv::bridge {

// Lets the user finish quitting the other program before the adapters are looked at again.
inline constexpr Milliseconds kCloseConflictsPause{1'500};

struct ConflictServices {
  Store& store;
  const Clock& clock = realClock();
  std::function<std::vector<sysnet::TunConflict>()> detect = sysnet::detectTunConflicts;
  std::function<bool(Store&)> clearDeadProxy = sysnet::clearDeadLocalProxy;
};

void addConflictCommands(App& app, ConflictServices services);

// Adds "conflicts" (the programs' names) to a status reply, only when there are any.
void addConflictsKey(nlohmann::json& status, const std::vector<sysnet::TunConflict>& conflicts);

}  // namespace kv::bridge
