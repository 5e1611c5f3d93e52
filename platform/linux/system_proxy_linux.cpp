// GNOME keeps the setting in GSettings: "mode" says whether the proxy is used and the
// "http" child holds the server. Other desktops read the same keys.
#include <gio/gio.h>

#include <charconv>
#include <memory>
#include <optional>
#include <string>
#include <string_view>

#include "platform/system_proxy.h"

namespace kv::platform {
namespace {

constexpr const char* kProxySchema = "org.gnome.system.proxy";
constexpr const char* kModeKey = "mode";
constexpr const char* kManualMode = "manual";
constexpr const char* kNoProxyMode = "none";
constexpr const char* kHttpChild = "http";
constexpr const char* kHostKey = "host";
constexpr const char* kPortKey = "port";
constexpr int kMaxPort = 65535;

struct SettingsUnref {
  void operator()(GSettings* settings) const { g_object_unref(settings); }
};
using SettingsPtr = std::unique_ptr<GSettings, SettingsUnref>;

struct CharsFree {
  void operator()(gchar* text) const { g_free(text); }
};

// Nothing when the schema is not installed: asking GSettings for an unknown schema aborts.
SettingsPtr openProxySettings() {
  GSettingsSchemaSource* source = g_settings_schema_source_get_default();
  if (source == nullptr) return nullptr;
  GSettingsSchema* schema = g_settings_schema_source_lookup(source, kProxySchema, TRUE);
  if (schema == nullptr) return nullptr;
  g_settings_schema_unref(schema);
  return SettingsPtr(g_settings_new(kProxySchema));
}

std::string stringKey(GSettings* settings, const char* key) {
  std::unique_ptr<gchar, CharsFree> value(g_settings_get_string(settings, key));
  return value ? std::string(value.get()) : std::string();
}

struct HostPort {
  std::string host;
  std::optional<int> port;
};

// Accepts "host:port", "[v6]:port", "http://host:port" and per-protocol lists such as
// "http=host:port;https=host:port", of which the HTTP entry (else the first) counts.
HostPort parseServer(std::string_view text) {
  std::string_view entry = text;
  for (std::size_t start = 0; start <= text.size();) {
    auto end = text.find(';', start);
    if (end == std::string_view::npos) end = text.size();
    std::string_view item = text.substr(start, end - start);
    if (start == 0) entry = item;
    if (item.rfind("http=", 0) == 0) {
      entry = item;
      break;
    }
    start = end + 1;
  }
  if (auto equals = entry.find('='); equals != std::string_view::npos && entry.find("://") == std::string_view::npos) {
    entry.remove_prefix(equals + 1);
  }
  if (auto scheme = entry.find("://"); scheme != std::string_view::npos) entry.remove_prefix(scheme + 3);
  if (auto slash = entry.find('/'); slash != std::string_view::npos) entry = entry.substr(0, slash);

  HostPort result;
  std::string_view portText;
  if (!entry.empty() && entry.front() == '[') {
    auto close = entry.find(']');
    if (close == std::string_view::npos) {
      result.host = std::string(entry);
      return result;
    }
    result.host = std::string(entry.substr(1, close - 1));
    if (close + 1 < entry.size() && entry[close + 1] == ':') portText = entry.substr(close + 2);
  } else if (auto colon = entry.rfind(':'); colon != std::string_view::npos && entry.find(':') == colon) {
    result.host = std::string(entry.substr(0, colon));
    portText = entry.substr(colon + 1);
  } else {
    result.host = std::string(entry);
  }
  int port = 0;
  auto [end, error] = std::from_chars(portText.data(), portText.data() + portText.size(), port);
  if (!portText.empty() && error == std::errc() && end == portText.data() + portText.size() && port >= 0 &&
      port <= kMaxPort) {
    result.port = port;
  }
  return result;
}

}  // namespace

ProxySetting readProxySetting() {
  ProxySetting setting;
  SettingsPtr settings = openProxySettings();
  if (!settings) return setting;
  setting.enable = stringKey(settings.get(), kModeKey) == kManualMode ? 1 : 0;
  SettingsPtr http(g_settings_get_child(settings.get(), kHttpChild));
  std::string host = stringKey(http.get(), kHostKey);
  if (!host.empty()) {
    std::string port = std::to_string(g_settings_get_int(http.get(), kPortKey));
    setting.server = host.find(':') != std::string::npos ? "[" + host + "]:" + port : host + ":" + port;
  }
  return setting;
}

Result<void> writeProxySetting(std::int64_t enable, const std::string& server) {
  SettingsPtr settings = openProxySettings();
  if (!settings) return makeError(std::string("no ") + kProxySchema + " settings schema is installed");
  if (!server.empty()) {
    HostPort parsed = parseServer(server);
    SettingsPtr http(g_settings_get_child(settings.get(), kHttpChild));
    g_settings_set_string(http.get(), kHostKey, parsed.host.c_str());
    if (parsed.port) g_settings_set_int(http.get(), kPortKey, *parsed.port);
  }
  // Only the low 32 bits carry the switch, as in the setting's own storage.
  const bool on = static_cast<std::uint32_t>(enable) != 0;
  if (on) {
    g_settings_set_string(settings.get(), kModeKey, kManualMode);
  } else if (stringKey(settings.get(), kModeKey) == kManualMode) {
    // "Off" means no manual proxy; an automatic configuration the user chose stays.
    g_settings_set_string(settings.get(), kModeKey, kNoProxyMode);
  }
  return {};
}

void notifyProxySettingChanged() {
  // GSettings tells its readers on its own; this makes sure the change has left the process.
  g_settings_sync();
}

}  // namespace kv::platform
