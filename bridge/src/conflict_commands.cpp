#include "bridge/conflict_commands.h"

#include "store/log.h"

namespace kv::bridge {

void addConflictCommands(App& app, ConflictServices services) {
  app.addCommand("closeConflicts", [services](const CallPayload&) {
    // Ending another vendor's program could take the user's network down with it, so the
    // command only reports and repairs a dead loopback proxy.
    logf("检测到其它虚拟网卡占用路由；为避免误伤，本程序不会结束其它软件，请手动退出冲突程序");
    logf("已尝试退出冲突进程: []");
    services.clock.sleepFor(kCloseConflictsPause);
    const bool cleared = services.clearDeadProxy(services.store);
    auto names = sysnet::conflictAppNames(services.detect());
    nlohmann::json reply = nlohmann::json::object();
    reply["killed"] = nullptr;
    reply["proxy_cleared"] = cleared;
    reply["remaining"] = names.empty() ? nlohmann::json(nullptr) : nlohmann::json(names);
    return Reply::success(std::move(reply));
  });
}

void addConflictsKey(nlohmann::json& status, const std::vector<sysnet::TunConflict>& conflicts) {
  auto names = sysnet::conflictAppNames(conflicts);
  if (!names.empty()) status["conflicts"] = names;
}

}  // namespace kv::bridge
