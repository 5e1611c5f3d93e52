// Finding the WebView2 runtime with no SDK loader beside the executable: stand-in
// runtimes are laid out and registered as the runtime's installer does it, and the
// window must open on exactly the one a real loader would pick.
#include <gtest/gtest.h>

#include <windows.h>

#include <memory>
#include <optional>
#include <string>
#include <vector>

#include "../../platform/windows/webview2_runtime.h"
#include "platform/window.h"
#include "standin_runtime.h"

namespace kv::platform {
namespace {

namespace wv2 = win::wv2;
using test::RegistryPlace;

// The override variable for the length of one case.
class OverrideVariable {
 public:
  // An empty string still sets the variable, to an empty value, which the second test relies on to
  // show that set-but-empty counts as unset; only a null optional leaves the variable untouched.
  explicit OverrideVariable(const std::optional<std::wstring>& folder) {
    if (folder) SetEnvironmentVariableW(L"WEBVIEW2_BROWSER_EXECUTABLE_FOLDER", folder->c_str());
  }
  // The variable is removed outright rather than restored, so each case and each test starts with
  // no override in force.
  ~OverrideVariable() { SetEnvironmentVariableW(L"WEBVIEW2_BROWSER_EXECUTABLE_FOLDER", nullptr); }
  OverrideVariable(const OverrideVariable&) = delete;
  OverrideVariable& operator=(const OverrideVariable&) = delete;
};

TEST(WebView2Runtime, TheWindowOpensOnTheRuntimeARealLoaderWouldPickAndFailsWithoutOne) {
  constexpr const wchar_t* kOlder = L"120.0.2210.91";
  constexpr const wchar_t* kNewer = L"131.0.2903.7";
  struct Registered {
    const wchar_t* version;
    RegistryPlace place;
    bool folderKept;
  };
  struct Case {
    const char* what;
    std::vector<Registered> registered;
    // A version whose folder the override variable names; it is laid out but not registered.
    const wchar_t* overrideVersion;
    const wchar_t* expectedVersion;  // null: no runtime
    wv2::RuntimeKind expectedKind;
  };
  // The expected runtime is the highest version among registered entries whose folder still
  // exists. For example, kNewer per-user with its folder removed falls back to kOlder
  // machine-wide. An override folder, when given, beats every registry entry.
  const Case cases[] = {
      {"machine-wide entry only", {{kOlder, test::kMachine32, true}}, nullptr, kOlder, wv2::RuntimeKind::kInstalled},
      {"machine-wide, 64-bit view", {{kOlder, test::kMachine64, true}}, nullptr, kOlder, wv2::RuntimeKind::kInstalled},
      {"per-user entry only", {{kNewer, test::kPerUser, true}}, nullptr, kNewer, wv2::RuntimeKind::kInstalled},
      {"newer per-user over older machine-wide",
       {{kOlder, test::kMachine32, true}, {kNewer, test::kPerUser, true}}, nullptr, kNewer,
       wv2::RuntimeKind::kInstalled},
      {"newer machine-wide over older per-user",
       {{kNewer, test::kMachine32, true}, {kOlder, test::kPerUser, true}}, nullptr, kNewer,
       wv2::RuntimeKind::kInstalled},
      {"the newer entry's folder gone: the older one",
       {{kOlder, test::kMachine32, true}, {kNewer, test::kPerUser, false}}, nullptr, kOlder,
       wv2::RuntimeKind::kInstalled},
      {"the override variable wins over the registry", {{kNewer, test::kMachine32, true}}, kOlder, kOlder,
       wv2::RuntimeKind::kFixedFolder},
      {"the entry present but its folder gone", {{kNewer, test::kMachine32, false}}, nullptr, nullptr,
       wv2::RuntimeKind::kInstalled},
      {"no entry at all", {}, nullptr, nullptr, wv2::RuntimeKind::kInstalled},
  };

  for (const auto& item : cases) {
    SCOPED_TRACE(item.what);
    // Clearing all registrations first keeps one case's entries from deciding the next case's
    // lookup.
    test::unregisterAllRuntimes();
    std::vector<std::unique_ptr<test::StandInInstall>> installs;
    std::optional<std::filesystem::path> expectedLibrary;
    std::optional<std::wstring> overrideFolder;
    for (const auto& entry : item.registered) {
      // The folder name carries the entry's index, so two entries in one case never share a
      // folder.
      auto install = std::make_unique<test::StandInInstall>(
          test::scratchFolder(L"find-" + std::to_wstring(installs.size())), entry.version);
      ASSERT_TRUE(install->registerAt(entry.place));
      if (!entry.folderKept) install->removeFolder();
      // With an override the registered library is never the expected one, so the match is
      // skipped. Otherwise the entry whose version equals the expected one supplies the library
      // path, e.g. index 1 (kNewer) in "newer per-user over older machine-wide".
      if (item.expectedVersion != nullptr && item.overrideVersion == nullptr &&
          std::wstring(entry.version) == item.expectedVersion) {
        expectedLibrary = install->library();
      }
      installs.push_back(std::move(install));
    }
    if (item.overrideVersion != nullptr) {
      // The override install is laid out but never registered, so only the variable can lead the
      // lookup to it, and its library replaces any expectation.
      auto install = std::make_unique<test::StandInInstall>(test::scratchFolder(L"override"), item.overrideVersion);
      overrideFolder = install->folder().native();
      expectedLibrary = install->library();
      installs.push_back(std::move(install));
    }
    // The variable is set only after every install exists and before the lookup. It is cleared
    // when the iteration ends, including through the continue below.
    OverrideVariable variable(overrideFolder);

    auto found = win::findWebView2Runtime();
    auto created = createWindow(test::standInWindowOptions());
    // Without a runtime, both the finder and the window must fail.
    if (item.expectedVersion == nullptr) {
      EXPECT_FALSE(found);
      ASSERT_FALSE(created);
      // The start-up turns exactly this failure into its "runtime missing" message.
      EXPECT_EQ(created.error().message, "the WebView2 runtime is not installed");
      continue;
    }
    ASSERT_TRUE(found);
    EXPECT_EQ(found->version, item.expectedVersion);
    EXPECT_EQ(found->library, *expectedLibrary);
    EXPECT_EQ(found->kind, item.expectedKind);
    ASSERT_TRUE(created) << created.error().message;

    // The window's environment came from that very library, told how it was found.
    HMODULE used = GetModuleHandleW(expectedLibrary->c_str());
    ASSERT_NE(used, nullptr);
    test::FakeRuntime* standIn = test::standInState(used);
    ASSERT_NE(standIn, nullptr);
    // A single start shows the environment was created once, from this library.
    EXPECT_EQ(standIn->starts, 1);
    EXPECT_EQ(standIn->kind, item.expectedKind);
    EXPECT_EQ(standIn->userDataFolder, L"C:\\kvtest\\webview2");
    // Destroying the window must also unload the runtime library, which the null handle on the
    // next line confirms.
    created.value().reset();
    EXPECT_EQ(GetModuleHandleW(expectedLibrary->c_str()), nullptr) << "the runtime library stayed loaded";
  }
  // Cleans up the registrations left by the last case.
  test::unregisterAllRuntimes();
}

TEST(WebView2Runtime, AnOverrideFolderWithoutTheRuntimeIsNoRuntimeEvenWithOneRegistered) {
  test::unregisterAllRuntimes();
  test::StandInInstall registered(test::scratchFolder(L"registered"), L"131.0.2903.7");
  // A valid registered runtime makes the failure below come from the override alone.
  ASSERT_TRUE(registered.registerAt(test::kMachine32));
  auto empty = test::scratchFolder(L"empty-override");
  // The folder exists but holds no runtime, so the override points at nothing usable and still
  // blocks the registry.
  std::filesystem::create_directories(empty);
  {
    OverrideVariable variable(empty.native());
    EXPECT_FALSE(win::findWebView2Runtime());
  }
  // Set but empty counts as unset.
  {
    OverrideVariable variable(std::wstring{});
    // The empty override is ignored, so the registered install is found.
    auto found = win::findWebView2Runtime();
    ASSERT_TRUE(found);
    EXPECT_EQ(found->library, registered.library());
  }
  std::error_code ignored;
  std::filesystem::remove_all(empty, ignored);
  test::unregisterAllRuntimes();
}

}  // namespace
}  // namespace kv::platform
