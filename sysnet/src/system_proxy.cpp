/*
 * Saves, switches off and restores the system proxy around the tunnel. The setting found at
 * takeover goes into the Store under ProxySaved with its enable and server; restore takes it out,
 * clears the flag and applies it unless the current setting differs from what the takeover left. A
 * ChangeRecord, when given, holds that left setting so restore, or a later run's repair, can
 * compare.
 */
#include "sysnet/system_proxy.h"

#include <array>

#include "store/log.h"
#include "sysnet/change_record.h"
#include "text/ascii_case.h"

namespace kv::sysnet {

platform::ProxySetting readSystemProxy() { return platform::readProxySetting(); }

void notifyProxyChanged() { platform::notifyProxySettingChanged(); }

void applyProxy(std::int64_t enable, const std::string& server) {
  if (auto written = platform::writeProxySetting(enable, server); !written) {
    logf("打开代理注册表失败: {}", written.error().message);
    return;
  }
  notifyProxyChanged();
}

void takeoverSystemProxy(Store& store, ChangeRecord* record) {
  const platform::ProxySetting current = readSystemProxy();
  // Keeps the server so switching off does not lose it.
  const platform::ProxySetting off{0, current.server};
  // Recorded before anything changes: with the proxy on, the expected left setting is the "off"
  // form; already off, the current setting is what stays.
  if (record) record->update([&](SystemChanges& changes) { changes.proxyLeft = current.enable != 0 ? off : current; });
  bool keptEarlier = false;
  store.update([&](StoreData& data) {
    keptEarlier = data.ProxySaved;
    // A save still waiting is kept, so this client's own "off" is never remembered over the user's
    // setting.
    if (keptEarlier) return;
    data.SavedProxyEnable = current.enable;
    data.SavedProxyServer = current.server;
    data.ProxySaved = true;
  });
  // Written to disk only when the Store changed.
  if (!keptEarlier) store.save();

  if (current.enable != 0) {
    applyProxy(0, current.server);
    // As the system reads it back, which is what a later look will compare with.
    if (record) record->update([](SystemChanges& changes) { changes.proxyLeft = readSystemProxy(); });
    logf("已接管系统代理（原值 {} / {}），改为直连走隧道", current.enable, current.server);
  } else {
    logf("系统代理本来就未开启，无需接管");
  }
}

void restoreLeftProxy(Store& store, const std::optional<platform::ProxySetting>& left,
                      const std::function<platform::ProxySetting()>& read,
                      const std::function<void(std::int64_t, const std::string&)>& apply, bool afterCrash) {
  // The saved setting is taken out and the flag cleared in one update, and saved before applying;
  // with nothing saved, nothing happens.
  bool saved = false;
  std::int64_t enable = 0;
  std::string server;
  store.update([&](StoreData& data) {
    saved = data.ProxySaved;
    if (!saved) return;
    enable = data.SavedProxyEnable;
    server = data.SavedProxyServer;
    data.ProxySaved = false;
  });
  if (!saved) return;
  store.save();
  // Without a left setting the saved one is applied unconditionally.
  if (left) {
    // The user chose another setting while we held theirs: theirs is the newer wish.
    if (platform::ProxySetting current = read(); current != *left) {
      logf("系统代理已被改为 {} / {}，保留当前设置，不再还原 {} / {}", current.enable, current.server, enable, server);
      return;
    }
  }
  apply(enable, server);
  if (afterCrash) {
    logf("已还原上次未能还原的系统代理为 {} / {}", enable, server);
  } else {
    logf("已还原系统代理为 {} / {}", enable, server);
  }
}

void restoreSystemProxy(Store& store, ChangeRecord* record) {
  std::optional<platform::ProxySetting> left;
  // Read before restoring, since the record entry is dropped afterwards.
  if (record) left = record->read().proxyLeft;
  restoreLeftProxy(store, left, readSystemProxy, applyProxy, false);
  if (record) record->update([](SystemChanges& changes) { changes.proxyLeft.reset(); });
}

// Substring search, so "http=localhost:8080" counts as loopback.
bool isLoopbackProxy(std::string_view server) {
  static constexpr std::array<std::string_view, 3> kLoopbackNames = {"127.0.0.1", "localhost", "[::1]"};
  const std::string lower = text::toLowerAscii(server);
  for (std::string_view name : kLoopbackNames) {
    if (lower.find(name) != std::string::npos) return true;
  }
  return false;
}

// Off or not loopback: returns false with nothing changed; otherwise the Store's saved setting is
// wiped even when none was saved.
bool clearDeadLocalProxy(Store& store) {
  const platform::ProxySetting current = readSystemProxy();
  if (current.enable == 0 || !isLoopbackProxy(current.server)) return false;
  applyProxy(0, current.server);
  store.update([](StoreData& data) {
    data.ProxySaved = false;
    data.SavedProxyEnable = 0;
    data.SavedProxyServer.clear();
  });
  store.save();
  logf("已清理失效的系统代理（原指向 {}）", current.server);
  return true;
}

}  // namespace kv::sysnet
