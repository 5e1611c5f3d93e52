#include "sysnet/system_proxy.h"

#include <array>

#include "store/log.h"
#include "sysnet/text.h"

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

void takeoverSystemProxy(Store& store) {
  const platform::ProxySetting current = readSystemProxy();
  bool keptEarlier = false;
  store.update([&](StoreData& data) {
    keptEarlier = data.ProxySaved;
    if (keptEarlier) return;
    data.SavedProxyEnable = current.enable;
    data.SavedProxyServer = current.server;
    data.ProxySaved = true;
  });
  if (!keptEarlier) store.save();

  if (current.enable != 0) {
    applyProxy(0, current.server);
    logf("已接管系统代理（原值 {} / {}），改为直连走隧道", current.enable, current.server);
  } else {
    logf("系统代理本来就未开启，无需接管");
  }
}

void restoreSystemProxy(Store& store) {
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
  applyProxy(enable, server);
  logf("已还原系统代理为 {} / {}", enable, server);
}

bool isLoopbackProxy(std::string_view server) {
  static constexpr std::array<std::string_view, 3> kLoopbackNames = {"127.0.0.1", "localhost", "[::1]"};
  const std::string lower = toLower(server);
  for (std::string_view name : kLoopbackNames) {
    if (lower.find(name) != std::string::npos) return true;
  }
  return false;
}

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
