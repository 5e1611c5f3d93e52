/*
 * Registers the connect, disconnect, status and probe commands. All four closures hold one shared
 * copy of the services, so that copy outlives this call. Status is polled by the page and is the
 * command that turns a kicked login into a stopped session. Otherwise it merges the session
 * snapshot with login, core and conflict fields.
 */
#include "bridge/session_commands.h"

#include "api/api_error.h"
#include "bridge/conflict_commands.h"
#include "bridge/core_commands.h"
#include "store/log.h"

namespace kv::bridge {

void addSessionCommands(App& app, SessionCommandServices services) {
  auto shared = std::make_shared<SessionCommandServices>(std::move(services));

  app.addCommand("connect", [shared](const CallPayload& payload) {
    // Connect is refused before the session is touched while the core is still being prepared.
    if (auto refusal = coreNotReadyRefusal(shared->coreStatus())) return *refusal;
    // The node id goes through num, so a missing or malformed id arrives as 0.
    auto connected = shared->session.Connect(payload.num("node_id"));
    if (!connected) return Reply::failure(api::serverMessage(connected.error()));
    return Reply::success(shared->session.snapshot());
  });

  app.addCommand("disconnect", [shared](const CallPayload&) {
    shared->session.Disconnect();
    return Reply::success(shared->session.snapshot());
  });

  app.addCommand("status", [shared](const CallPayload&) {
    // On a kicked login the session is shut down and a fixed stopped reply is sent. The core and
    // conflict fields are left out of that reply.
    if (shared->api.takeAuthKicked()) {
      logf("{}", kKickedLogLine);
      shared->session.shutdown(true, "");
      return Reply::success({{"state", "stopped"},
                             {"kicked", true},
                             {"logged_in", false},
                             {"kicked_message", kKickedMessage}});
    }
    nlohmann::json status = shared->session.snapshot();
    status["logged_in"] = shared->store.isLoggedIn();
    addCoreStatusFields(status, shared->coreStatus());
    // The conflicts key is added only when at least one conflicting program name is found.
    addConflictsKey(status, shared->conflicts());
    return Reply::success(std::move(status));
  });

  app.addCommand("probe", [shared](const CallPayload&) {
    return Reply::success({{"latency", shared->probe()}});
  });
}

}  // namespace kv::bridge
