// "connect", "disconnect", "status" and "probe": the page's view of the connection.
#pragma once

#include <cstdint>
#include <functional>
#include <string>
#include <vector>

#include "api/api_client.h"
#include "bridge/app.h"
#include "core/core_status.h"
#include "session/session.h"
#include "store/store.h"
#include "sysnet/adapters.h"

namespace kv::bridge {

inline constexpr const char* kKickedLogLine = "账号已在其它设备登录，本机自动退出";
inline constexpr const char* kKickedMessage =
    "登录状态已失效，本机已自动退出登录。\n\n可能是账号在其它设备登录，或登录已过期。重新登录即可；如果不是您本人操作，请尽快修改密码。";

struct SessionCommandServices {
  session::Session& session;
  Store& store;
  api::ApiClient& api;
  // Latency through the running core in milliseconds; -1 when the probe failed.
  std::function<std::int64_t()> probe;
  std::function<core::CoreStatusSnapshot()> coreStatus;
  std::function<std::vector<sysnet::TunConflict>()> conflicts = sysnet::detectTunConflicts;
};

void addSessionCommands(App& app, SessionCommandServices services);

}  // namespace kv::bridge
