// An open registry key that closes itself, and the two value kinds the client reads.
#pragma once

#include <windows.h>

#include <cstdint>
#include <optional>
#include <string>
#include <vector>

#include "wide_text.h"

namespace kv::platform::win {

class RegistryKey {
 public:
  // Nothing held when the key cannot be opened with `access`; `openError` says why.
  RegistryKey(HKEY root, const wchar_t* subKey, REGSAM access) {
    openError_ = RegOpenKeyExW(root, subKey, 0, access, &key_);
    if (openError_ != ERROR_SUCCESS) key_ = nullptr;
  }
  ~RegistryKey() {
    if (key_ != nullptr) RegCloseKey(key_);
  }
  RegistryKey(const RegistryKey&) = delete;
  RegistryKey& operator=(const RegistryKey&) = delete;

  bool valid() const { return key_ != nullptr; }
  LONG openError() const { return openError_; }
  HKEY get() const { return key_; }

  // The value as UTF-8 when it is a string (REG_SZ or REG_EXPAND_SZ, not expanded).
  std::optional<std::string> stringValue(const wchar_t* name) const {
    if (key_ == nullptr) return std::nullopt;
    for (int attempt = 0; attempt < kReadAttempts; ++attempt) {
      DWORD type = 0;
      DWORD bytes = 0;
      if (RegQueryValueExW(key_, name, nullptr, &type, nullptr, &bytes) != ERROR_SUCCESS) return std::nullopt;
      if (type != REG_SZ && type != REG_EXPAND_SZ) return std::nullopt;
      std::vector<wchar_t> buffer(bytes / sizeof(wchar_t) + 1, L'\0');
      DWORD got = static_cast<DWORD>(buffer.size() * sizeof(wchar_t));
      LONG status =
          RegQueryValueExW(key_, name, nullptr, &type, reinterpret_cast<BYTE*>(buffer.data()), &got);
      if (status == ERROR_MORE_DATA) continue;  // the value grew between the two reads
      if (status != ERROR_SUCCESS || (type != REG_SZ && type != REG_EXPAND_SZ)) return std::nullopt;
      // The stored data need not end in a terminator, or may end in several.
      std::wstring_view text(buffer.data(), got / sizeof(wchar_t));
      if (auto end = text.find(L'\0'); end != std::wstring_view::npos) text = text.substr(0, end);
      return toUtf8(text);
    }
    return std::nullopt;
  }

  // The value when it is a number (REG_DWORD or REG_QWORD).
  std::optional<std::int64_t> integerValue(const wchar_t* name) const {
    if (key_ == nullptr) return std::nullopt;
    DWORD type = 0;
    std::uint64_t value = 0;
    DWORD bytes = sizeof value;
    if (RegQueryValueExW(key_, name, nullptr, &type, reinterpret_cast<BYTE*>(&value), &bytes) != ERROR_SUCCESS) {
      return std::nullopt;
    }
    if (type == REG_DWORD && bytes == sizeof(DWORD)) return static_cast<std::uint32_t>(value);
    if (type == REG_QWORD && bytes == sizeof(std::uint64_t)) return static_cast<std::int64_t>(value);
    return std::nullopt;
  }

 private:
  static constexpr int kReadAttempts = 3;
  HKEY key_ = nullptr;
  LONG openError_ = ERROR_SUCCESS;
};

}  // namespace kv::platform::win
