// How the runtime is found, in the order the SDK loader itself uses:
//  - WEBVIEW2_BROWSER_EXECUTABLE_FOLDER, when set, names the runtime folder outright
//    (relative to the executable's folder when not absolute); nothing else is tried.
//  - Otherwise the Evergreen runtime's updater records the folder of the installed
//    version ("...\EdgeWebView\Application\<version>") as the EBWebView value of the
//    runtime's ClientState key: machine-wide under HKLM (normally in the 32-bit view,
//    as the updater is a 32-bit program) and per-user under HKCU.
//  - Inside that folder the runtime's own library is
//    EBWebView\<architecture>\EmbeddedBrowserWebView.dll; its entry point creates the
//    environment, told whether the runtime is an installed or a fixed-folder one.
// Of the registered versions whose library is really on disk, the newest wins: an
// update may leave a stale entry behind, and a half-removed one must not stop us.
#include "webview2_runtime.h"

#include <array>

#include "platform/system.h"
#include "registry.h"
#include "wide_text.h"

namespace kv::platform::win {
namespace {

constexpr const wchar_t* kLoaderName = L"WebView2Loader.dll";
constexpr const char* kLoaderEntry = "CreateCoreWebView2EnvironmentWithOptions";
constexpr const char* kRuntimeEntry = "CreateWebViewEnvironmentWithOptionsInternal";
constexpr const wchar_t* kRuntimeLibrary = L"EmbeddedBrowserWebView.dll";
#if defined(__aarch64__) || defined(_M_ARM64)
constexpr const wchar_t* kArchitecture = L"arm64";
#elif defined(__x86_64__) || defined(_M_X64)
constexpr const wchar_t* kArchitecture = L"x64";
#else
constexpr const wchar_t* kArchitecture = L"x86";
#endif

using Version = std::array<unsigned long, 4>;

// "120.0.2210.91": four decimal parts, nothing else.
std::optional<Version> parseVersion(std::wstring_view text) {
  Version version{};
  std::size_t part = 0;
  std::size_t digits = 0;
  for (wchar_t c : text) {
    if (c == L'.') {
      if (digits == 0 || ++part == version.size()) return std::nullopt;
      digits = 0;
    } else if (c >= L'0' && c <= L'9' && digits < 9) {
      version[part] = version[part] * 10 + static_cast<unsigned long>(c - L'0');
      ++digits;
    } else {
      return std::nullopt;
    }
  }
  if (digits == 0 || part != version.size() - 1) return std::nullopt;
  return version;
}

std::filesystem::path libraryIn(const std::filesystem::path& folder) {
  return folder / L"EBWebView" / kArchitecture / kRuntimeLibrary;
}

bool isFile(const std::filesystem::path& path) {
  std::error_code ignored;
  return std::filesystem::is_regular_file(path, ignored);
}

std::optional<WebView2Runtime> fromOverride(const std::wstring& value) {
  std::filesystem::path folder(value);
  if (folder.is_relative()) folder = executablePath().parent_path() / folder;
  WebView2Runtime runtime{libraryIn(folder), {}, wv2::RuntimeKind::kFixedFolder};
  if (!isFile(runtime.library)) return std::nullopt;
  std::wstring name = folder.lexically_normal().filename().wstring();
  if (name.empty()) name = folder.lexically_normal().parent_path().filename().wstring();
  if (parseVersion(name)) runtime.version = name;
  return runtime;
}

struct Registration {
  HKEY root;
  REGSAM view;
};

// Machine-wide first, so a tie goes to the runtime every user shares.
const std::array<Registration, 3> kRegistrations = {{
    {HKEY_LOCAL_MACHINE, KEY_WOW64_32KEY},
    {HKEY_LOCAL_MACHINE, KEY_WOW64_64KEY},
    {HKEY_CURRENT_USER, 0},
}};

std::optional<WebView2Runtime> newestRegistered() {
  std::optional<WebView2Runtime> best;
  Version bestVersion{};
  for (const auto& where : kRegistrations) {
    RegistryKey key(where.root, kWebView2ClientStateKey, KEY_QUERY_VALUE | where.view);
    auto folderText = key.stringValue(kWebView2FolderValue);
    if (!folderText || folderText->empty()) continue;
    std::filesystem::path folder(toWide(*folderText));
    // "...\Application\120.0.2210.91\" names the same folder as without the separator.
    std::filesystem::path normal = folder.lexically_normal();
    std::wstring name = normal.has_filename() ? normal.filename().wstring() : normal.parent_path().filename().wstring();
    auto version = parseVersion(name);
    if (!version) continue;
    std::filesystem::path library = libraryIn(folder);
    if (!isFile(library)) continue;
    if (best && *version <= bestVersion) continue;
    bestVersion = *version;
    best = WebView2Runtime{std::move(library), std::move(name), wv2::RuntimeKind::kInstalled};
  }
  return best;
}

// Through a generic function pointer: FARPROC's own type says nothing about the export.
template <class Function>
Function entryPoint(HMODULE module, const char* name) {
  return reinterpret_cast<Function>(reinterpret_cast<void (*)()>(GetProcAddress(module, name)));
}

}  // namespace

std::optional<WebView2Runtime> findWebView2Runtime() {
  // Set but empty counts as unset, as it does for the SDK loader.
  if (auto folder = environmentValue(kWebView2FolderOverride); folder && !folder->empty()) {
    return fromOverride(toWide(*folder));
  }
  return newestRegistered();
}

Result<RuntimeEntry> loadWebView2Runtime() {
  // The client runs elevated, so a loader is taken from the executable's own folder only,
  // never from the current folder or PATH.
  LoadedModule loader(LoadLibraryExW(kLoaderName, nullptr, LOAD_LIBRARY_SEARCH_APPLICATION_DIR));
  if (loader.get() != nullptr) {
    if (auto create = entryPoint<wv2::CreateEnvironmentWithOptionsFn>(loader.get(), kLoaderEntry)) {
      return RuntimeEntry{std::move(loader), create};
    }
  }

  auto runtime = findWebView2Runtime();
  if (!runtime) return makeError("the WebView2 runtime is not installed");
  // Its own dependencies are looked for beside it, not beside us.
  LoadedModule library(LoadLibraryExW(runtime->library.c_str(), nullptr, LOAD_WITH_ALTERED_SEARCH_PATH));
  if (library.get() == nullptr) {
    return makeError("the WebView2 runtime library could not be loaded: " + toUtf8(runtime->library.native()));
  }
  auto create = entryPoint<wv2::CreateEnvironmentInternalFn>(library.get(), kRuntimeEntry);
  if (create == nullptr) {
    return makeError("the WebView2 runtime library has no " + std::string(kRuntimeEntry) + ": " +
                     toUtf8(runtime->library.native()));
  }
  const wv2::RuntimeKind kind = runtime->kind;
  // The runtime's folder is already chosen, so the folder argument has nothing left to say.
  CreateEnvironment createEnvironment = [create, kind](LPCWSTR, LPCWSTR userDataFolder, IUnknown* options,
                                                       wv2::ICoreWebView2CreateCoreWebView2EnvironmentCompletedHandler*
                                                           handler) {
    return create(TRUE, kind, userDataFolder, options, handler);
  };
  return RuntimeEntry{std::move(library), std::move(createEnvironment)};
}

}  // namespace kv::platform::win
