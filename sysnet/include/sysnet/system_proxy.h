// While the tunnel is up the user's system proxy is switched off, and the setting found
// at connect is put back at disconnect. The remembered setting lives in the Store, so it
// survives a client that was ended without disconnecting.
#pragma once

#include <cstdint>
#include <string>
#include <string_view>

#include "platform/system_proxy.h"
#include "store/store.h"

namespace kv::sysnet {

platform::ProxySetting readSystemProxy();
// Writes the setting (an empty server leaves the one set alone) and tells its readers.
void applyProxy(std::int64_t enable, const std::string& server);
void notifyProxyChanged();

// Remembers the current setting and switches the proxy off. When an earlier remembered
// setting still waits to be put back, that one is kept: the current setting may well be
// the "off" this client made itself.
void takeoverSystemProxy(Store& store);
// Puts the remembered setting back, if there is one, and forgets it.
void restoreSystemProxy(Store& store);

// Whether the server text names this machine (letter case ignored).
bool isLoopbackProxy(std::string_view server);
// Switches off a system proxy that points at this machine (typically a proxy program that
// has been closed) and forgets the remembered setting. True when it did so.
bool clearDeadLocalProxy(Store& store);

}  // namespace kv::sysnet
