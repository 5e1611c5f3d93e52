#include "bridge/update_commands.h"

#include <memory>

#include "api/records.h"
#include "store/version.h"

namespace kv::bridge {

void addUpdateCommands(App& app, UpdateServices services) {
  // The commands outlive this call; they share one copy of the services.
  auto s = std::make_shared<UpdateServices>(services);

  app.addCommand("checkUpdate", [s](const CallPayload& payload) {
    auto offered = api::checkUpdate(s->api, s->store, payload.boolean("force"));
    if (!offered) return Reply::failure(api::serverMessage(offered.error()));
    if (!offered.value()) return Reply::success({{"available", false}, {"version", kVersionName}});
    return Reply::success({{"available", true}, {"info", api::toPageJson(*offered.value())}});
  });

  // Asks afresh and installs whatever newer build the service names: the user asked for it, so
  // the skipped version and the force flag play no part here.
  app.addCommand("startUpdate", [s](const CallPayload&) {
    auto latest = api::apiCheckVersion(s->api);
    if (!latest) return Reply::failure(api::serverMessage(latest.error()));
    const auto& version = latest.value();
    if (!version || version->VersionCode < api::kFirstNewerVersionCode) return Reply::failure(api::kUpToDateMessage);
    s->updater.startUpdate(*version);
    return Reply::success(s->updater.snapshot());
  });

  app.addCommand("updateStatus", [s](const CallPayload&) { return Reply::success(s->updater.snapshot()); });
}

}  // namespace kv::bridge
