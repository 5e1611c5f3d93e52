/*
 * Describes the local Windows device for the client: a build identifier and a version text read
 * from the CurrentVersion registry key under HKEY_LOCAL_MACHINE, and a model made from the
 * computer's host name. Each registry reader opens its own read-only key and falls back to a fixed
 * text when that key cannot be opened.
 */
#include "platform/device_info.h"

#include <array>
#include <string>
#include <string_view>

#include "registry.h"
#include "text/trim.h"
#include "wide_text.h"

namespace kv::platform {
namespace {

constexpr const wchar_t* kVersionKey = L"SOFTWARE\\Microsoft\\Windows NT\\CurrentVersion";
constexpr const wchar_t* kBuildValue = L"CurrentBuildNumber";
constexpr const wchar_t* kProductValue = L"ProductName";
constexpr const wchar_t* kDisplayVersionValue = L"DisplayVersion";
constexpr const char* kUnknownBuild = "amd64";
constexpr const char* kUnknownSystem = "Windows";
constexpr const char* kUnknownDisplayVersion = "10";
constexpr const char* kUnknownComputer = "Windows PC";

win::RegistryKey openVersionKey() { return win::RegistryKey(HKEY_LOCAL_MACHINE, kVersionKey, KEY_QUERY_VALUE); }

std::string windowsBuild() {
  auto key = openVersionKey();
  if (!key.valid()) return kUnknownBuild;
  // An open key with no build value gives an empty string, so the identifier becomes just
  // "Windows/".
  return std::string(text::trimAsciiSpace(key.stringValue(kBuildValue).value_or("")));
}

std::string windowsDisplayVersion() {
  auto key = openVersionKey();
  if (!key.valid()) return kUnknownSystem;
  std::string product = std::string(text::trimAsciiSpace(key.stringValue(kProductValue).value_or("")));
  // Older systems have no display version; "10" names them as the product family does.
  std::string display = key.stringValue(kDisplayVersionValue).value_or("");
  if (display.empty()) display = kUnknownDisplayVersion;
  // Example: product "Windows 10 Pro" with no display version gives "Windows 10 Pro 10".
  return product + " " + display;
}

std::string computerHostName() {
  std::array<wchar_t, 256> buffer{};  // a DNS host label is far shorter
  DWORD length = static_cast<DWORD>(buffer.size());
  if (GetComputerNameExW(ComputerNameDnsHostname, buffer.data(), &length) != FALSE) {
    return win::toUtf8(std::wstring_view(buffer.data(), length));
  }
  // The failed call may have changed length, so it is set back to the buffer size before the plain
  // computer-name fallback.
  length = static_cast<DWORD>(buffer.size());
  if (GetComputerNameW(buffer.data(), &length) != FALSE) return win::toUtf8(std::wstring_view(buffer.data(), length));
  return {};
}

std::string computerName() {
  std::string host = computerHostName();
  // Both calls failing gives kUnknownComputer; a host "desk" gives "Windows desk".
  return host.empty() ? kUnknownComputer : "Windows " + host;
}

}  // namespace

const char* clientPlatformName() { return "windows"; }

DeviceDescriptionTexts localDeviceDescription() {
  return {.identifier = "Windows/" + windowsBuild(), .versionText = windowsDisplayVersion(), .model = computerName()};
}

}  // namespace kv::platform
