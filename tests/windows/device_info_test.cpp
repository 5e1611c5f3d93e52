#include "platform/device_info.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <cctype>
#include <string>

#include "registry.h"

namespace kv::platform {
namespace {

bool allDigits(const std::string& text) {
  return !text.empty() && std::all_of(text.begin(), text.end(), [](unsigned char c) { return std::isdigit(c) != 0; });
}

TEST(WindowsDeviceInfo, ThePlatformIsWindows) { EXPECT_STREQ(clientPlatformName(), "windows"); }

TEST(WindowsDeviceInfo, TextsNameWindowsWithTheirFallbacks) {
  DeviceDescriptionTexts texts = localDeviceDescription();

  const std::string buildPrefix = "Windows/";
  ASSERT_EQ(texts.identifier.rfind(buildPrefix, 0), 0u) << texts.identifier;
  std::string build = texts.identifier.substr(buildPrefix.size());
  EXPECT_TRUE(allDigits(build) || build == "amd64") << texts.identifier;

  ASSERT_EQ(texts.model.rfind("Windows ", 0), 0u) << texts.model;
  EXPECT_GT(texts.model.size(), std::string("Windows ").size());

  // The product name comes from the registry as it stands: real systems say "Windows 10 Pro",
  // Wine says "Microsoft Windows 7", so only "Windows" somewhere is certain.
  EXPECT_NE(texts.versionText.find("Windows"), std::string::npos) << texts.versionText;
  // Wine's registry has no DisplayVersion, which exercises the "10" fallback there.
  win::RegistryKey key(HKEY_LOCAL_MACHINE, L"SOFTWARE\\Microsoft\\Windows NT\\CurrentVersion", KEY_QUERY_VALUE);
  ASSERT_TRUE(key.valid());
  std::string display = key.stringValue(L"DisplayVersion").value_or("");
  std::string expectedEnd = " " + (display.empty() ? std::string("10") : display);
  ASSERT_GE(texts.versionText.size(), expectedEnd.size());
  EXPECT_EQ(texts.versionText.substr(texts.versionText.size() - expectedEnd.size()), expectedEnd) << texts.versionText;
}

}  // namespace
}  // namespace kv::platform
