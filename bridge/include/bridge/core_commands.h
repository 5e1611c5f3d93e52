// The page's view of the proxy core: its log lines, the running programs, and
// the core status values that "status" and "connect" read.
#pragma once

#include <functional>
#include <nlohmann/json.hpp>
#include <optional>
#include <string>
#include <vector>

#include "bridge/app.h"
#include "bridge/reply.h"
#include "core/core_status.h"
#include "core/process_list.h"

namespace kv::bridge {

struct CoreCommandServices {
  std::function<std::vector<std::string>()> logs;
  // Nothing when the process list cannot be taken.
  std::function<std::optional<std::vector<core::ProcessEntry>>()> listProcesses;
};

// Adds "logs" and "listProcesses".
void addCoreCommands(App& app, const CoreCommandServices& services);

// Adds "core_ready", "core_busy", "core_msg" and "core_error" to a status object.
void addCoreStatusFields(nlohmann::json& status, const core::CoreStatusSnapshot& core);

inline constexpr const char* kCoreNotReadyMessage = "内核组件还在准备中，请稍等几秒再点连接";

// The reply "connect" gives instead of connecting while the core is not ready.
std::optional<Reply> coreNotReadyRefusal(const core::CoreStatusSnapshot& core);

}  // namespace kv::bridge
