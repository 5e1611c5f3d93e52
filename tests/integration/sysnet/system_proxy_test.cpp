/*
 * Integration tests of the sysnet proxy functions against real GSettings. The fixture points GLib
 * at a keyfile backend in a temporary folder and sets the desktop's `org.gnome.system.proxy` mode
 * and http host and port. It then calls `readSystemProxy`, `takeoverSystemProxy`,
 * `restoreSystemProxy`, `applyProxy`, `isLoopbackProxy` and `clearDeadLocalProxy`, checking both
 * the desktop values and the remembered proxy fields of the Store file decoded through the fake
 * sealer. Takeover records the desktop's switch and server and turns the proxy off; restore writes
 * them back and clears the record, so a restore with nothing remembered leaves the desktop as it
 * is. `settingsHome` must run before the first GSettings call of the process.
 */
#include <gio/gio.h>
#include <gtest/gtest.h>
#include <stdlib.h>

#include <memory>

#include "../../support/fake_sealer.h"
#include "../../support/temp_dir.h"
#include "platform/command.h"
#include "sysnet/system_proxy.h"

namespace kv::sysnet {
namespace {

// Used both to check that the schema is installed and to open the settings.
constexpr const char* kSchema = "org.gnome.system.proxy";

// GLib picks its settings backend and folder once per process, so they are pointed at a
// folder of this test program before the first settings call.
const std::filesystem::path& settingsHome() {
  // Static, so every case in the process shares one folder, and the lambda below runs only on the
  // first call.
  static test::TempDir home;
  static const bool pointed = [] {
    ::setenv("GSETTINGS_BACKEND", "keyfile", 1);
    ::setenv("XDG_CONFIG_HOME", home.path().c_str(), 1);
    return true;
  }();
  (void)pointed;
  return home.path();
}

// Lets `unique_ptr` drop its GSettings reference with `g_object_unref`.
struct Unref {
  void operator()(GSettings* settings) const { g_object_unref(settings); }
};

class SystemProxy : public ::testing::Test {
 protected:
  void SetUp() override {
    settingsHome();
    // Looked up first because `g_settings_new` aborts the process on a schema that is not
    // installed; `TRUE` also searches parent schema sources.
    GSettingsSchema* schema = g_settings_schema_source_lookup(g_settings_schema_source_get_default(), kSchema, TRUE);
    if (schema == nullptr) GTEST_SKIP() << "the " << kSchema << " schema (gsettings-desktop-schemas) is not installed";
    g_settings_schema_unref(schema);
    proxy.reset(g_settings_new(kSchema));
    http.reset(g_settings_get_child(proxy.get(), "http"));
    // The keyfile folder outlives each case, so every case starts from mode "none", no host and
    // port 8080 rather than from what the previous case left.
    setDesktop("none", "", 8080);
  }

  void setDesktop(const char* mode, const char* host, int port) {
    g_settings_set_string(proxy.get(), "mode", mode);
    g_settings_set_string(http.get(), "host", host);
    g_settings_set_int(http.get(), "port", port);
  }
  std::string mode() const {
    // `g_settings_get_string` returns a newly allocated string that the caller frees with
    // `g_free`.
    std::unique_ptr<gchar, decltype(&g_free)> value(g_settings_get_string(proxy.get(), "mode"), g_free);
    return value.get();
  }
  // Decodes the file as saved, so the checks see what reached the disk rather than the Store's
  // memory.
  StoreData onDisk() { return decodeStoreFile(test::readFile(store.path()), sealer); }
  // Stands in for a setting remembered by an earlier run; `save` is needed so that `onDisk` and
  // the functions under test find it.
  void remember(std::int64_t enable, const std::string& server) {
    store.update([&](StoreData& data) {
      data.ProxySaved = true;
      data.SavedProxyEnable = enable;
      data.SavedProxyServer = server;
    });
    store.save();
  }

  std::unique_ptr<GSettings, Unref> proxy;
  std::unique_ptr<GSettings, Unref> http;
  test::TempDir dir;
  test::FakeSealer sealer;
  // Declared after `dir` and `sealer` because members are built in declaration order and the Store
  // needs both.
  Store store{dir / "config.json", sealer};
};

TEST_F(SystemProxy, ReadsModeAndServer) {
  struct Case {
    const char* mode;
    const char* host;
    int port;
    platform::ProxySetting expected;
  };
  // Only "manual" gives enable 1; "none" and "auto" give 0. The server is still host:port while
  // off, an empty host gives an empty server, and an IPv6 host is bracketed ("::1" and 1080 give
  // "[::1]:1080").
  const Case cases[] = {
      {"manual", "127.0.0.1", 7890, {1, "127.0.0.1:7890"}},
      {"none", "proxy.lan", 3128, {0, "proxy.lan:3128"}},
      {"auto", "", 8080, {0, ""}},
      {"manual", "::1", 1080, {1, "[::1]:1080"}},
  };
  for (const auto& c : cases) {
    setDesktop(c.mode, c.host, c.port);
    EXPECT_EQ(readSystemProxy(), c.expected) << c.mode << " " << c.host;
  }
}

TEST_F(SystemProxy, TakeoverAndRestoreRoundTrip) {
  setDesktop("manual", "127.0.0.1", 7890);
  takeoverSystemProxy(store);
  // Takeover switches the proxy off but leaves host and port in place.
  EXPECT_EQ(readSystemProxy(), (platform::ProxySetting{0, "127.0.0.1:7890"}));
  StoreData saved = onDisk();
  EXPECT_TRUE(saved.ProxySaved);
  EXPECT_EQ(saved.SavedProxyEnable, 1);
  EXPECT_EQ(saved.SavedProxyServer, "127.0.0.1:7890");

  restoreSystemProxy(store);
  EXPECT_EQ(readSystemProxy(), (platform::ProxySetting{1, "127.0.0.1:7890"}));
  // Restoring clears the remembered flag, which is what makes the next restore a no-op.
  EXPECT_FALSE(onDisk().ProxySaved);

  // Nothing remembered any more: a second restore leaves a change made since alone.
  setDesktop("none", "10.0.0.9", 3128);
  restoreSystemProxy(store);
  EXPECT_EQ(readSystemProxy(), (platform::ProxySetting{0, "10.0.0.9:3128"}));
}

TEST_F(SystemProxy, ProxyAlreadyOffIsRecordedAndPutBackOff) {
  setDesktop("none", "proxy.lan", 3128);
  takeoverSystemProxy(store);
  EXPECT_EQ(readSystemProxy(), (platform::ProxySetting{0, "proxy.lan:3128"}));
  StoreData saved = onDisk();
  EXPECT_TRUE(saved.ProxySaved);
  EXPECT_EQ(saved.SavedProxyEnable, 0);
  EXPECT_EQ(saved.SavedProxyServer, "proxy.lan:3128");

  restoreSystemProxy(store);
  EXPECT_EQ(readSystemProxy(), (platform::ProxySetting{0, "proxy.lan:3128"}));
}

// `readSystemProxy` reports "auto" as 0 just like "none", so the raw mode string is compared
// instead.
TEST_F(SystemProxy, AutomaticConfigurationSurvivesTakeoverAndRestore) {
  setDesktop("auto", "", 8080);
  takeoverSystemProxy(store);
  restoreSystemProxy(store);
  EXPECT_EQ(mode(), "auto");
}

TEST_F(SystemProxy, EmptyRememberedServerWritesOnlyTheSwitch) {
  // Remembered switch on with no server: the restore below may only change the mode, so host and
  // port keep old.proxy:8118.
  remember(1, "");
  setDesktop("none", "old.proxy", 8118);
  restoreSystemProxy(store);
  EXPECT_EQ(readSystemProxy(), (platform::ProxySetting{1, "old.proxy:8118"}));
}

TEST_F(SystemProxy, TakeoverKeepsAnEarlierSettingThatStillWaits) {
  // The client was ended while connected: the desktop still shows its own "off".
  remember(1, "127.0.0.1:7890");
  // The desktop's own "off" must not overwrite the remembered "on" during takeover.
  setDesktop("none", "127.0.0.1", 7890);
  takeoverSystemProxy(store);
  StoreData saved = onDisk();
  EXPECT_TRUE(saved.ProxySaved);
  EXPECT_EQ(saved.SavedProxyEnable, 1);
  EXPECT_EQ(saved.SavedProxyServer, "127.0.0.1:7890");

  restoreSystemProxy(store);
  EXPECT_EQ(readSystemProxy(), (platform::ProxySetting{1, "127.0.0.1:7890"}));
}

TEST_F(SystemProxy, WrittenSettingReachesOtherPrograms) {
  // Written as a per-scheme list; the http entry's port, 8001, is what other programs must see.
  applyProxy(1, "http=127.0.0.1:8001;https=127.0.0.1:8002");
  // A separate process reads the same keyfile.
  auto other = platform::runCapture("gsettings", {"get", "org.gnome.system.proxy.http", "port"});
  ASSERT_TRUE(other.ok()) << other.output;
  EXPECT_EQ(other.output, "8001\n");
  EXPECT_EQ(readSystemProxy(), (platform::ProxySetting{1, "127.0.0.1:8001"}));
}

TEST_F(SystemProxy, ServerTextForms) {
  struct Case {
    const char* written;
    const char* read;
  };
  // A scheme prefix and a trailing slash are dropped, and from a per-scheme list the http entry is
  // read whatever its position.
  const Case cases[] = {
      {"127.0.0.1:7890", "127.0.0.1:7890"},
      {"[::1]:1080", "[::1]:1080"},
      {"http://proxy.lan:3128/", "proxy.lan:3128"},
      {"https=10.0.0.1:443;http=10.0.0.2:80", "10.0.0.2:80"},
  };
  for (const auto& c : cases) {
    applyProxy(1, c.written);
    EXPECT_EQ(readSystemProxy(), (platform::ProxySetting{1, c.read})) << c.written;
  }
  // Without a port the one set before stays.
  applyProxy(1, "proxy.lan");
  EXPECT_EQ(readSystemProxy(), (platform::ProxySetting{1, "proxy.lan:80"}));
}

TEST(LoopbackProxy, NamesThisMachine) {
  struct Case {
    const char* server;
    bool loopback;
  };
  // Loopback is found case-insensitively, in any entry of a per-scheme list (the http entry here),
  // and for bracketed "::1"; an empty server is not loopback.
  const Case cases[] = {
      {"127.0.0.1:7890", true},          {"LOCALHOST:1080", true}, {"http=LocalHost:8080;https=x:1", true},
      {"[::1]:1080", true},              {"192.168.1.2:3128", false}, {"", false},
      {"proxy.example:8080", false},
  };
  for (const auto& c : cases) EXPECT_EQ(isLoopbackProxy(c.server), c.loopback) << c.server;
}

// `clearDeadLocalProxy` returns true only when the proxy is on and points at this machine; only
// then does it switch the proxy off and empty the remembered setting.
TEST_F(SystemProxy, ClearDeadLocalProxy) {
  remember(1, "127.0.0.1:7890");

  // Off: nothing changes, not even the Store.
  setDesktop("none", "127.0.0.1", 7890);
  EXPECT_FALSE(clearDeadLocalProxy(store));
  EXPECT_TRUE(onDisk().ProxySaved);
  EXPECT_EQ(mode(), "none");

  // On but not this machine.
  setDesktop("manual", "192.168.1.2", 3128);
  EXPECT_FALSE(clearDeadLocalProxy(store));
  EXPECT_EQ(mode(), "manual");
  EXPECT_TRUE(onDisk().ProxySaved);

  // On and pointing here: switched off and the remembered setting forgotten.
  setDesktop("manual", "LOCALHOST", 1080);
  EXPECT_TRUE(clearDeadLocalProxy(store));
  EXPECT_EQ(readSystemProxy(), (platform::ProxySetting{0, "LOCALHOST:1080"}));
  StoreData saved = onDisk();
  EXPECT_FALSE(saved.ProxySaved);
  EXPECT_EQ(saved.SavedProxyEnable, 0);
  EXPECT_EQ(saved.SavedProxyServer, "");

  // So the disconnect after the repair does not turn the dead proxy back on.
  restoreSystemProxy(store);
  EXPECT_EQ(mode(), "none");
}

}  // namespace
}  // namespace kv::sysnet
