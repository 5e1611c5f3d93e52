// While the tunnel is up the user's system proxy is switched off, and the setting found
// at connect is put back at disconnect. The remembered setting lives in the Store, so it
// survives a client that was ended without disconnecting.
#pragma once

#include <cstdint>
#include <optional>
#include <string>
#include <string_view>

#include <functional>

#include "platform/system_proxy.h"
#include "store/store.h"

namespace kv::sysnet {

class ChangeRecord;

platform::ProxySetting readSystemProxy();
// Writes the setting (an empty server leaves the one set alone) and tells its readers.
void applyProxy(std::int64_t enable, const std::string& server);
void notifyProxyChanged();

// Remembers the current setting and switches the proxy off. When an earlier remembered
// setting still waits to be put back, that one is kept: the current setting may well be
// the "off" this client made itself. With a `record`, the setting left in place is
// written down before the change.
void takeoverSystemProxy(Store& store, ChangeRecord* record = nullptr);
// Puts the remembered setting back, if there is one, and forgets it. With a `record` that
// knows the setting the takeover left, a setting the user has changed since is kept.
void restoreSystemProxy(Store& store, ChangeRecord* record = nullptr);

// Puts the Store's remembered setting back only while the current setting is still `left`,
// and forgets it either way. `afterCrash` says the restore repairs an earlier run's.
void restoreLeftProxy(Store& store, const std::optional<platform::ProxySetting>& left,
                      const std::function<platform::ProxySetting()>& read,
                      const std::function<void(std::int64_t, const std::string&)>& apply, bool afterCrash);

// Whether the server text names this machine (letter case ignored).
bool isLoopbackProxy(std::string_view server);
// Switches off a system proxy that points at this machine (typically a proxy program that
// has been closed) and forgets the remembered setting. True when it did so.
bool clearDeadLocalProxy(Store& store);

}  // namespace kv::sysnet
