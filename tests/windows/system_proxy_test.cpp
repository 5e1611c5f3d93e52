/*
 * Tests reading and writing the per-user proxy switch and server in the Internet Settings registry
 * key. The fixture opens the key, keeps each value's exact type and bytes, and writes them back in
 * TearDown, deleting a value that was missing before. readRaw, writeRaw, dword and text let a test
 * plant values of any type, including wrong ones, to show how readProxySetting treats them.
 */
#include "platform/system_proxy.h"

#include <gtest/gtest.h>

#include <optional>
#include <string>
#include <vector>

#include "registry.h"

namespace kv::platform {
namespace {

constexpr const wchar_t* kSettingsKey = L"Software\\Microsoft\\Windows\\CurrentVersion\\Internet Settings";

// One registry value exactly as stored: its type and bytes, or nothing.
struct RawValue {
  DWORD type = REG_NONE;
  std::vector<BYTE> bytes;
};

// Two calls: the first with no buffer only returns the type and size, the second fills a buffer of
// that size, and size is then trimmed to what was written. A missing value gives nullopt, which
// writeRaw turns back into a deletion.
std::optional<RawValue> readRaw(HKEY key, const wchar_t* name) {
  DWORD type = 0;
  DWORD size = 0;
  if (RegQueryValueExW(key, name, nullptr, &type, nullptr, &size) != ERROR_SUCCESS) return std::nullopt;
  RawValue value{type, std::vector<BYTE>(size)};
  if (RegQueryValueExW(key, name, nullptr, &type, value.bytes.data(), &size) != ERROR_SUCCESS) return std::nullopt;
  value.bytes.resize(size);
  return value;
}

// nullopt stands for a value that did not exist, so restoring it deletes whatever the test left
// behind.
void writeRaw(HKEY key, const wchar_t* name, const std::optional<RawValue>& value) {
  if (!value) {
    RegDeleteValueW(key, name);
    return;
  }
  RegSetValueExW(key, name, 0, value->type, value->bytes.data(), static_cast<DWORD>(value->bytes.size()));
}

// The bytes are copied in memory order; on little-endian x86 or x64, 1 becomes 01 00 00 00, the
// form REG_DWORD expects.
RawValue dword(DWORD number) {
  const auto* bytes = reinterpret_cast<const BYTE*>(&number);
  return {REG_DWORD, std::vector<BYTE>(bytes, bytes + sizeof number)};
}

// The size counts the terminating NUL: L"1" takes 2 wchar_t, so 4 bytes.
RawValue text(const std::wstring& value) {
  const auto* bytes = reinterpret_cast<const BYTE*>(value.c_str());
  return {REG_SZ, std::vector<BYTE>(bytes, bytes + (value.size() + 1) * sizeof(wchar_t))};
}

// The user's own setting is put back byte for byte after every test, even a failed one.
class WindowsSystemProxy : public testing::Test {
 protected:
  void SetUp() override {
    // RegCreateKeyExW opens the key, or creates it when it is missing, so an account with no
    // settings yet still works.
    ASSERT_EQ(RegCreateKeyExW(HKEY_CURRENT_USER, kSettingsKey, 0, nullptr, 0, KEY_QUERY_VALUE | KEY_SET_VALUE,
                              nullptr, &key_, nullptr),
              ERROR_SUCCESS);
    savedEnable_ = readRaw(key_, L"ProxyEnable");
    savedServer_ = readRaw(key_, L"ProxyServer");
  }
  // gtest runs TearDown even after a failed assertion, so the user's values come back whatever the
  // test did.
  void TearDown() override {
    writeRaw(key_, L"ProxyEnable", savedEnable_);
    writeRaw(key_, L"ProxyServer", savedServer_);
    RegCloseKey(key_);
  }

  HKEY key_ = nullptr;
  std::optional<RawValue> savedEnable_;
  std::optional<RawValue> savedServer_;
};

TEST_F(WindowsSystemProxy, TakeoverAndRestoreKeepTheServer) {
  const ProxySetting original = readProxySetting();

  ASSERT_TRUE(writeProxySetting(1, "127.0.0.1:7890"));
  notifyProxySettingChanged();
  EXPECT_EQ(readProxySetting(), (ProxySetting{1, "127.0.0.1:7890"}));

  // Switching off with no server leaves the server named, for the restore to find.
  ASSERT_TRUE(writeProxySetting(0, ""));
  notifyProxySettingChanged();
  // Enable is read as 0 while the server still names the address written before.
  EXPECT_EQ(readProxySetting(), (ProxySetting{0, "127.0.0.1:7890"}));

  // Other programs read the values by their types.
  auto enable = readRaw(key_, L"ProxyEnable");
  auto server = readRaw(key_, L"ProxyServer");
  ASSERT_TRUE(enable && server);
  EXPECT_EQ(enable->type, static_cast<DWORD>(REG_DWORD));
  EXPECT_EQ(server->type, static_cast<DWORD>(REG_SZ));

  // Writing the original back restores the switch; an empty original server leaves the test's
  // server in place, as the next check expects.
  ASSERT_TRUE(writeProxySetting(original.enable, original.server));
  notifyProxySettingChanged();
  ProxySetting restored = readProxySetting();
  EXPECT_EQ(restored.enable, original.enable);
  // An empty original server cannot blank the test's server: the value is never deleted.
  EXPECT_EQ(restored.server, original.server.empty() ? "127.0.0.1:7890" : original.server);
}

TEST_F(WindowsSystemProxy, OnlyTheLowThirtyTwoBitsSwitch) {
  // 0x100000000 has low 32 bits 0, so it reads back as off; 0x100000001 keeps 1, so on.
  ASSERT_TRUE(writeProxySetting(0x100000000LL, "127.0.0.1:1080"));
  EXPECT_EQ(readProxySetting().enable, 0);
  ASSERT_TRUE(writeProxySetting(0x100000001LL, ""));
  EXPECT_EQ(readProxySetting().enable, 1);
}

TEST_F(WindowsSystemProxy, MissingOrMistypedValuesReadAsOff) {
  struct Case {
    const char* name;
    std::optional<RawValue> enable;
    std::optional<RawValue> server;
    ProxySetting expected;
  };
  // Each value is only read under its own type: enable stored as text reads as 0 and a server
  // stored as a number reads as empty, while the other value of the case is still read.
  const Case cases[] = {
      {"both missing", std::nullopt, std::nullopt, {0, ""}},
      {"enable as text", text(L"1"), text(L"127.0.0.1:8080"), {0, "127.0.0.1:8080"}},
      {"server as number", dword(1), dword(8080), {1, ""}},
      {"plain values", dword(1), text(L"http=proxy:80;https=proxy:443"), {1, "http=proxy:80;https=proxy:443"}},
  };
  for (const auto& c : cases) {
    // Each case writes both values, and a nullopt deletes one, so nothing left from the previous
    // case affects the result.
    writeRaw(key_, L"ProxyEnable", c.enable);
    writeRaw(key_, L"ProxyServer", c.server);
    EXPECT_EQ(readProxySetting(), c.expected) << c.name;
  }
}

}  // namespace
}  // namespace kv::platform
