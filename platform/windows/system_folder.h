// System programs by their full path in the system folder. The client runs elevated, and
// a bare name would be looked up in the executable's and the current folder first, where
// anyone could have put a program of the same name.
#pragma once

#include <windows.h>

#include <string>
#include <string_view>
#include <vector>

#include "wide_text.h"

namespace kv::platform::win {

// "C:\Windows\System32" without a trailing separator; empty if the system will not say.
inline std::wstring systemFolder() {
  std::vector<wchar_t> folder(MAX_PATH);
  UINT length = GetSystemDirectoryW(folder.data(), static_cast<UINT>(folder.size()));
  if (length >= folder.size()) {
    folder.resize(length);
    length = GetSystemDirectoryW(folder.data(), static_cast<UINT>(folder.size()));
  }
  if (length == 0 || length >= folder.size()) return {};
  std::wstring path(folder.data(), length);
  if (path.back() == L'\\') path.pop_back();
  return path;
}

// True for "route" or "cmd.exe", false for anything that names a folder or a drive.
inline bool isBareProgramName(std::string_view program) {
  return !program.empty() && program.find_first_of("\\/:") == std::string_view::npos;
}

// The system folder's program of that name, ".exe" added when the name has no extension
// (as the system's own lookup would). Empty when the name is not valid UTF-8 or the
// folder is unknown.
inline std::wstring systemProgramPath(std::string_view program) {
  std::wstring folder = systemFolder();
  std::wstring name = toWide(program);
  if (folder.empty() || name.empty()) return {};
  if (name.find(L'.') == std::wstring::npos) name += L".exe";
  return folder + L'\\' + name;
}

}  // namespace kv::platform::win
