// Finding and loading the installed WebView2 runtime ourselves, so the executable
// needs no SDK loader DLL beside it: Windows ships the runtime, never that loader.
#pragma once

#include <windows.h>

#include <filesystem>
#include <optional>
#include <string>
#include <utility>

#include "platform/result.h"
#include "webview2_api.h"
#include "webview2_window.h"

namespace kv::platform::win {

// The Evergreen runtime's client id, under which its updater registers it.
inline constexpr const wchar_t* kWebView2ClientStateKey =
    L"SOFTWARE\\Microsoft\\EdgeUpdate\\ClientState\\{F3017226-FE2A-4295-8BDF-00C3A9A7E4C5}";
// The registry value there that names the installed version's folder.
inline constexpr const wchar_t* kWebView2FolderValue = L"EBWebView";
// Names a runtime folder to use instead of the installed runtime.
inline constexpr const char* kWebView2FolderOverride = "WEBVIEW2_BROWSER_EXECUTABLE_FOLDER";

struct WebView2Runtime {
  std::filesystem::path library;  // the runtime's EmbeddedBrowserWebView.dll
  std::wstring version;           // "120.0.2210.91"; empty for an override folder not named by version
  wv2::RuntimeKind kind = wv2::RuntimeKind::kInstalled;
};

// The runtime to use: the override folder when the variable is set, else the newest
// registered runtime (machine-wide in either registry view, or per-user) whose
// library is really there. Nothing when there is none.
std::optional<WebView2Runtime> findWebView2Runtime();

// A library we loaded, freed when the owner goes.
class LoadedModule {
 public:
  LoadedModule() = default;
  explicit LoadedModule(HMODULE module) : module_(module) {}
  ~LoadedModule() {
    if (module_ != nullptr) FreeLibrary(module_);
  }
  LoadedModule(const LoadedModule&) = delete;
  LoadedModule& operator=(const LoadedModule&) = delete;
  LoadedModule(LoadedModule&& other) noexcept : module_(std::exchange(other.module_, nullptr)) {}
  LoadedModule& operator=(LoadedModule&& other) noexcept {
    if (this != &other) {
      if (module_ != nullptr) FreeLibrary(module_);
      module_ = std::exchange(other.module_, nullptr);
    }
    return *this;
  }
  HMODULE get() const { return module_; }

 private:
  HMODULE module_ = nullptr;
};

// The environment's entry point together with the library it lives in, which must stay
// loaded as long as anything the runtime made is alive.
struct RuntimeEntry {
  LoadedModule library;
  CreateEnvironment createEnvironment;
};

// An SDK loader beside the executable when there is one, else the runtime found above.
// The error says which step failed; the caller turns it into its own message.
Result<RuntimeEntry> loadWebView2Runtime();

}  // namespace kv::platform::win
