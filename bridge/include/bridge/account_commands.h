// The page's account commands: "bootstrap", "login", "register", "sendCode", "resetCode",
// "resetPassword", "changePassword", "logout", "me", "quota", "nodes".
#pragma once

#include <functional>
#include <string>

#include "api/api_client.h"
#include "api/device_keys.h"
#include "bridge/app.h"
#include "store/store.h"

namespace kv::bridge {

struct AccountServices {
  Store& store;
  api::ApiClient& api;
  api::DeviceKeys& keys;
  // Ends any connection: (notify the service, reason).
  std::function<void(bool, const std::string&)> shutdown;
  // Runs a short task in the background and returns at once.
  std::function<void(std::function<void()>)> runInBackground;
};

inline constexpr const char* kPasswordChangedMessage = "密码已修改，请重新登录";

void addAccountCommands(App& app, AccountServices services);

}  // namespace kv::bridge
