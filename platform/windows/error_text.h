// The system's own wording for a Windows error code, as UTF-8 on one line.
#pragma once

#include <windows.h>

#include <string>
#include <string_view>

#include "wide_text.h"

namespace kv::platform::win {

inline std::string errorText(DWORD code) {
  wchar_t* message = nullptr;
  const DWORD flags = FORMAT_MESSAGE_ALLOCATE_BUFFER | FORMAT_MESSAGE_FROM_SYSTEM | FORMAT_MESSAGE_IGNORE_INSERTS;
  DWORD length = FormatMessageW(flags, nullptr, code, 0, reinterpret_cast<wchar_t*>(&message), 0, nullptr);
  std::string text;
  if (length > 0 && message != nullptr) text = toUtf8(std::wstring_view(message, length));
  if (message != nullptr) LocalFree(message);
  // System messages end in a line break (and often a full stop before it).
  while (!text.empty() && (text.back() == '\n' || text.back() == '\r' || text.back() == ' ')) text.pop_back();
  if (text.empty()) text = "Windows error " + std::to_string(code);
  return text;
}

}  // namespace kv::platform::win
