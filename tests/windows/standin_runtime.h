// The stand-in runtime laid out and registered the way the runtime's installer does it:
// a versioned install folder holding EBWebView\x64\EmbeddedBrowserWebView.dll, named by
// the EBWebView value of the runtime's ClientState key.
#pragma once

#include <windows.h>

#include <filesystem>
#include <string>
#include <vector>

#include "../../platform/windows/webview2_runtime.h"
#include "fake_webview2.h"
#include "platform/system.h"
#include "platform/window.h"

namespace kv::platform::test {

// Where the runtime may be registered: machine-wide in either registry view, or per-user.
struct RegistryPlace {
  HKEY root;
  REGSAM view;
};
inline const RegistryPlace kMachine32{HKEY_LOCAL_MACHINE, KEY_WOW64_32KEY};
inline const RegistryPlace kMachine64{HKEY_LOCAL_MACHINE, KEY_WOW64_64KEY};
inline const RegistryPlace kPerUser{HKEY_CURRENT_USER, 0};

inline void unregisterRuntime(RegistryPlace place) {
  RegDeleteKeyExW(place.root, win::kWebView2ClientStateKey, place.view, 0);
}

// Leaves no registration behind from an earlier run in the same Wine prefix.
inline void unregisterAllRuntimes() {
  for (auto place : {kMachine32, kMachine64, kPerUser}) unregisterRuntime(place);
}

class StandInInstall {
 public:
  // `root` is this install's own scratch folder; the version folder goes beneath it.
  StandInInstall(const std::filesystem::path& root, const std::wstring& version)
      : root_(root), folder_(root / L"Application" / version) {
    std::filesystem::create_directories(library().parent_path());
    std::filesystem::copy_file(executablePath().parent_path() / L"kv_standin_webview2.dll", library(),
                               std::filesystem::copy_options::overwrite_existing);
  }
  ~StandInInstall() {
    for (auto place : registered_) unregisterRuntime(place);
    std::error_code ignored;
    std::filesystem::remove_all(root_, ignored);
  }
  StandInInstall(const StandInInstall&) = delete;
  StandInInstall& operator=(const StandInInstall&) = delete;

  const std::filesystem::path& folder() const { return folder_; }
  std::filesystem::path library() const { return folder_ / L"EBWebView" / L"x64" / L"EmbeddedBrowserWebView.dll"; }

  bool registerAt(RegistryPlace place) {
    HKEY key = nullptr;
    if (RegCreateKeyExW(place.root, win::kWebView2ClientStateKey, 0, nullptr, 0, KEY_SET_VALUE | place.view, nullptr,
                        &key, nullptr) != ERROR_SUCCESS) {
      return false;
    }
    const std::wstring& text = folder_.native();
    LONG written =
        RegSetValueExW(key, win::kWebView2FolderValue, 0, REG_SZ, reinterpret_cast<const BYTE*>(text.c_str()),
                       static_cast<DWORD>((text.size() + 1) * sizeof(wchar_t)));
    RegCloseKey(key);
    registered_.push_back(place);
    return written == ERROR_SUCCESS;
  }

  void removeFolder() {
    std::error_code ignored;
    std::filesystem::remove_all(folder_, ignored);
  }

 private:
  std::filesystem::path root_;
  std::filesystem::path folder_;
  std::vector<RegistryPlace> registered_;
};

// The stand-in's own record of what the window asked of it, while `library` is loaded.
inline FakeRuntime* standInState(HMODULE library) {
  using Accessor = FakeRuntime* (*)();
  auto accessor = reinterpret_cast<Accessor>(reinterpret_cast<void (*)()>(GetProcAddress(library, "kvStandInRuntime")));
  return accessor != nullptr ? accessor() : nullptr;
}

// The window as the client opens it, with a data folder the stand-in records.
inline WindowOptions standInWindowOptions() {
  WindowOptions options;
  options.title = "Kelvora节点VPN 2.1.7";
  options.width = 1020;
  options.height = 720;
  options.browserDataFolder = L"C:\\kvtest\\webview2";
  return options;
}

// A scratch folder of the test's own under the system's temporary folder.
inline std::filesystem::path scratchFolder(const std::wstring& name) {
  return tempDir() / (L"kv-webview2-" + std::to_wstring(GetCurrentProcessId()) + L"-" + name);
}

}  // namespace kv::platform::test
