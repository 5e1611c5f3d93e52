// The current user's WinINet setting: two values under Internet Settings, which browsers
// and most programs read; WinINet is told to reload them after a change.
#include "platform/system_proxy.h"

#include "error_text.h"
#include "registry.h"
#include "wide_text.h"

// After <windows.h>, which the helpers above bring in.
#include <wininet.h>

namespace kv::platform {
namespace {

constexpr const wchar_t* kSettingsKey = L"Software\\Microsoft\\Windows\\CurrentVersion\\Internet Settings";
constexpr const wchar_t* kEnableValue = L"ProxyEnable";
constexpr const wchar_t* kServerValue = L"ProxyServer";
constexpr DWORD kOptionSettingsChanged = 39;  // INTERNET_OPTION_SETTINGS_CHANGED
constexpr DWORD kOptionRefresh = 37;          // INTERNET_OPTION_REFRESH

}  // namespace

ProxySetting readProxySetting() {
  ProxySetting setting;
  win::RegistryKey key(HKEY_CURRENT_USER, kSettingsKey, KEY_QUERY_VALUE);
  if (!key.valid()) return setting;
  setting.enable = key.integerValue(kEnableValue).value_or(0);
  setting.server = key.stringValue(kServerValue).value_or("");
  return setting;
}

Result<void> writeProxySetting(std::int64_t enable, const std::string& server) {
  win::RegistryKey key(HKEY_CURRENT_USER, kSettingsKey, KEY_QUERY_VALUE | KEY_SET_VALUE);
  if (!key.valid()) return makeError(win::errorText(static_cast<DWORD>(key.openError())));
  // Failed value writes go unreported: the caller reads the setting afresh before each change.
  // A text that does not convert (not UTF-8) must not blank the server either.
  if (std::wstring wide = win::toWide(server); !wide.empty()) {
    const auto bytes = static_cast<DWORD>((wide.size() + 1) * sizeof(wchar_t));
    RegSetValueExW(key.get(), kServerValue, 0, REG_SZ, reinterpret_cast<const BYTE*>(wide.c_str()), bytes);
  }
  // Only the low 32 bits carry the switch, as the value is a 32-bit number.
  const auto enableValue = static_cast<DWORD>(static_cast<std::uint64_t>(enable) & 0xFFFFFFFFu);
  RegSetValueExW(key.get(), kEnableValue, 0, REG_DWORD, reinterpret_cast<const BYTE*>(&enableValue),
                 sizeof enableValue);
  return {};
}

void notifyProxySettingChanged() {
  // Not every system implements both options (Wine lacks the refresh); either failing
  // only means programs pick the setting up later.
  InternetSetOptionW(nullptr, kOptionSettingsChanged, nullptr, 0);
  InternetSetOptionW(nullptr, kOptionRefresh, nullptr, 0);
}

}  // namespace kv::platform
