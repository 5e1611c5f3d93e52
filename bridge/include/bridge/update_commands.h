// The page's self-update commands: "checkUpdate", "startUpdate", "updateStatus".
#pragma once

#include "api/api_client.h"
#include "api/update.h"
#include "bridge/app.h"
#include "store/store.h"

namespace kv::bridge {

struct UpdateServices {
  Store& store;
  api::ApiClient& api;
  api::Updater& updater;
};

void addUpdateCommands(App& app, UpdateServices services);

}  // namespace kv::bridge
