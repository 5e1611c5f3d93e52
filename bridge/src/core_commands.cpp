/*
 * Registers the page's "logs" and "listProcesses" commands and supplies two helpers for the
 * session commands. One copies the core provisioning snapshot into a status reply. The other turns
 * a not-ready core into a failure reply before the caller does any work.
 */
#include "bridge/core_commands.h"

namespace kv::bridge {

void addCoreCommands(App& app, const CoreCommandServices& services) {
  app.addCommand("logs", [logs = services.logs](const CallPayload&) {
    return Reply::success({{"lines", logs()}});
  });
  app.addCommand("listProcesses", [list = services.listProcesses](const CallPayload&) {
    auto entries = list();
    // An empty optional (no process snapshot from the system) reaches the page as null items, not
    // as an empty list.
    return Reply::success({{"items", entries ? nlohmann::json(*entries) : nlohmann::json(nullptr)}});
  });
}

void addCoreStatusFields(nlohmann::json& status, const core::CoreStatusSnapshot& core) {
  status["core_ready"] = core.ready;
  status["core_busy"] = core.busy;
  status["core_msg"] = core.message;
  status["core_error"] = core.error;
}

// An empty result means the caller may go on; otherwise the caller returns the failure as it is.
std::optional<Reply> coreNotReadyRefusal(const core::CoreStatusSnapshot& core) {
  if (core.ready) return std::nullopt;
  return Reply::failure(kCoreNotReadyMessage);
}

}  // namespace kv::bridge
