#include "platform/system.h"

#include <gtest/gtest.h>

#include <array>
#include <fstream>
#include <regex>
#include <string>
#include <vector>

#include "wide_text.h"

// After <windows.h>, which the helper above brings in.
#include <aclapi.h>

namespace kv::platform {
namespace {

namespace fs = std::filesystem;

// Sets (or, given null, removes) a variable of this process for one scope and puts
// back what was there before.
class ScopedVariable {
 public:
  ScopedVariable(const wchar_t* name, const wchar_t* value) : name_(name) {
    std::vector<wchar_t> buffer(32768);
    SetLastError(ERROR_SUCCESS);
    DWORD length = GetEnvironmentVariableW(name, buffer.data(), static_cast<DWORD>(buffer.size()));
    if (length > 0 || GetLastError() != ERROR_ENVVAR_NOT_FOUND) {
      previous_ = std::wstring(buffer.data(), length);
    }
    SetEnvironmentVariableW(name, value);
  }
  ~ScopedVariable() { SetEnvironmentVariableW(name_, previous_ ? previous_->c_str() : nullptr); }
  ScopedVariable(const ScopedVariable&) = delete;
  ScopedVariable& operator=(const ScopedVariable&) = delete;

 private:
  const wchar_t* name_;
  std::optional<std::wstring> previous_;
};

TEST(WindowsSystem, PathsNameTheRunningExecutableAndExistingFolders) {
  fs::path exe = executablePath();
  ASSERT_FALSE(exe.empty());
  EXPECT_TRUE(exe.is_absolute()) << exe.string();
  EXPECT_EQ(exe.extension().string(), ".exe") << exe.string();
  EXPECT_TRUE(fs::is_regular_file(exe)) << exe.string();

  fs::path temp = tempDir();
  ASSERT_FALSE(temp.empty());
  EXPECT_TRUE(fs::is_directory(temp)) << temp.string();

  // The data folder follows APPDATA and nothing else, so a user who moved it keeps their data.
  auto appData = environmentValue("APPDATA");
  ASSERT_TRUE(appData.has_value());
  EXPECT_EQ(roamingAppDataDir(), fs::path(win::toWide(*appData)));
}

TEST(WindowsSystem, RoamingFolderIsEmptyWithoutAppData) {
  for (const wchar_t* value : {static_cast<const wchar_t*>(L""), static_cast<const wchar_t*>(nullptr)}) {
    ScopedVariable cleared(L"APPDATA", value);
    EXPECT_TRUE(roamingAppDataDir().empty());
  }
  EXPECT_FALSE(roamingAppDataDir().empty());
}

TEST(WindowsSystem, EnvironmentValuesAreUtf8AndTellEmptyFromUnset) {
  {
    ScopedVariable set(L"KV_TEST_VALUE", L"节点 C:\\dir");
    EXPECT_EQ(environmentValue("KV_TEST_VALUE"), std::optional<std::string>("节点 C:\\dir"));
  }
  EXPECT_EQ(environmentValue("KV_TEST_VALUE"), std::nullopt);
  {
    ScopedVariable empty(L"KV_TEST_VALUE", L"");
    EXPECT_EQ(environmentValue("KV_TEST_VALUE"), std::optional<std::string>(""));
  }
  // Longer than the first buffer, so the value is read again at the size asked for.
  std::wstring longValue(5000, L'x');
  ScopedVariable large(L"KV_TEST_VALUE", longValue.c_str());
  EXPECT_EQ(environmentValue("KV_TEST_VALUE"), std::optional<std::string>(std::string(5000, 'x')));
}

TEST(WindowsSystem, SecureRandomFillsLargeBuffers) {
  std::vector<unsigned char> first(1 << 20, 0);
  std::vector<unsigned char> second(first.size(), 0);
  ASSERT_TRUE(secureRandom(first.data(), first.size()));
  ASSERT_TRUE(secureRandom(second.data(), second.size()));
  EXPECT_NE(first, second);
  // A buffer left zero in its last kilobyte would show a short fill.
  EXPECT_NE(std::vector<unsigned char>(first.end() - 1024, first.end()), std::vector<unsigned char>(1024, 0));
}

TEST(WindowsSystem, StackTraceNamesOurModuleWithOffsets) {
  std::string trace = currentStackTrace();
  std::string exeName = executablePath().filename().string();
  EXPECT_NE(trace.find(exeName + "+0x"), std::string::npos) << trace;
}

TEST(WindowsSystem, LocalTimestampHasTheLogForm) {
  const std::regex form(R"(\d{4}-\d{2}-\d{2} \d{2}:\d{2}:\d{2})");
  // Mid-June 2026 is 2026 in every time zone.
  std::string stamp = localTimestamp(1781000000);
  EXPECT_TRUE(std::regex_match(stamp, form)) << stamp;
  EXPECT_EQ(stamp.substr(0, 5), "2026-");
  EXPECT_TRUE(std::regex_match(localTimestamp(0), form));
}

bool runningUnderWine() {
  HMODULE ntdll = GetModuleHandleW(L"ntdll.dll");
  return ntdll != nullptr && GetProcAddress(ntdll, "wine_get_version") != nullptr;
}

// Reads back the file's access list: protected, with exactly one entry for the current user.
struct FileAccess {
  bool readable = false;
  bool isProtected = false;
  DWORD entries = 0;
  bool onlyOwner = false;
};

FileAccess readAccess(const fs::path& file) {
  FileAccess access;
  PACL dacl = nullptr;
  PSECURITY_DESCRIPTOR descriptor = nullptr;
  std::wstring path = file.wstring();
  if (GetNamedSecurityInfoW(path.c_str(), SE_FILE_OBJECT, DACL_SECURITY_INFORMATION, nullptr, nullptr, &dacl, nullptr,
                            &descriptor) != ERROR_SUCCESS) {
    return access;
  }
  access.readable = true;
  SECURITY_DESCRIPTOR_CONTROL control = 0;
  DWORD revision = 0;
  if (GetSecurityDescriptorControl(descriptor, &control, &revision) != FALSE) {
    access.isProtected = (control & SE_DACL_PROTECTED) != 0;
  }
  if (dacl != nullptr) {
    access.entries = dacl->AceCount;
    HANDLE token = nullptr;
    std::array<std::uint64_t, 64> userBuffer{};
    DWORD needed = 0;
    void* ace = nullptr;
    if (access.entries == 1 && GetAce(dacl, 0, &ace) != FALSE &&
        OpenProcessToken(GetCurrentProcess(), TOKEN_QUERY, &token) != FALSE) {
      if (GetTokenInformation(token, TokenUser, userBuffer.data(), sizeof userBuffer, &needed) != FALSE) {
        auto* allowed = static_cast<ACCESS_ALLOWED_ACE*>(ace);
        PSID aceSid = &allowed->SidStart;
        PSID user = reinterpret_cast<TOKEN_USER*>(userBuffer.data())->User.Sid;
        access.onlyOwner = allowed->Header.AceType == ACCESS_ALLOWED_ACE_TYPE && EqualSid(aceSid, user) != FALSE;
      }
      CloseHandle(token);
    }
  }
  LocalFree(descriptor);
  return access;
}

TEST(WindowsSystem, RestrictToOwnerLeavesOneProtectedEntryForTheUser) {
  fs::path file = tempDir() / ("kv_restrict_" + std::to_string(currentProcessId()) + ".txt");
  { std::ofstream(file) << "secret"; }
  ASSERT_TRUE(restrictToOwner(file));

  // Wine accepts a file's access list and keeps none of it (its files carry Unix modes, and
  // the list read back is made from them), so only a real system can show the result.
  if (!runningUnderWine()) {
    FileAccess access = readAccess(file);
    ASSERT_TRUE(access.readable);
    EXPECT_TRUE(access.isProtected);
    EXPECT_EQ(access.entries, 1u);
    EXPECT_TRUE(access.onlyOwner);
  }

  // The owner keeps reading and writing it.
  std::string content;
  { std::ifstream(file) >> content; }
  EXPECT_EQ(content, "secret");
  { EXPECT_TRUE(std::ofstream(file, std::ios::app) << "more"); }
  fs::remove(file);

  EXPECT_FALSE(restrictToOwner(tempDir() / "kv_no_such_file_for_restrict.txt"));
}

}  // namespace
}  // namespace kv::platform
