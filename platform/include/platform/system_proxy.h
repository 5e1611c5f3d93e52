// The current user's system-wide proxy setting: on or off, and the server it names.
#pragma once

#include <cstdint>
#include <string>

#include "platform/result.h"

namespace kv::platform {

struct ProxySetting {
  std::int64_t enable = 0;  // 0 off, anything else on
  std::string server;       // such as "127.0.0.1:7890"; empty when none is set

  bool operator==(const ProxySetting&) const = default;
};

// Off with no server when the setting cannot be read.
ProxySetting readProxySetting();

// Turns the proxy on or off and, when `server` is not empty, names that server; an empty
// `server` leaves the one already set alone. Fails only when the setting cannot be opened
// for writing; it then stays as it was.
Result<void> writeProxySetting(std::int64_t enable, const std::string& server);

// Tells the programs that follow the setting to read it again.
void notifyProxySettingChanged();

}  // namespace kv::platform
