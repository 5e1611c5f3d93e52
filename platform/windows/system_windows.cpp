#include <time.h>

#include "platform/system.h"

#include "handle.h"
#include "wide_text.h"

// After <windows.h>, which the two helpers above bring in.
#include <aclapi.h>
#include <bcrypt.h>

#include <algorithm>
#include <array>
#include <climits>
#include <cstdio>
#include <memory>
#include <vector>

namespace kv::platform {
namespace {

using win::toUtf8;
using win::toWide;

constexpr USHORT kMaxTraceFrames = 62;  // the documented limit of one capture call on older systems
constexpr DWORD kFirstPathChars = MAX_PATH;
constexpr DWORD kMaxPathChars = 32768;  // the longest path the wide API accepts

// The base name of the module holding `address` and the offset into it, which is what a
// symbol-less trace can still say reliably.
std::string frameText(void* address) {
  HMODULE module = nullptr;
  const DWORD flags = GET_MODULE_HANDLE_EX_FLAG_FROM_ADDRESS | GET_MODULE_HANDLE_EX_FLAG_UNCHANGED_REFCOUNT;
  std::array<char, 32> offset{};
  if (GetModuleHandleExW(flags, static_cast<LPCWSTR>(address), &module) == FALSE || module == nullptr) {
    std::snprintf(offset.data(), offset.size(), "%p", address);
    return std::string("? ") + offset.data();
  }
  std::array<wchar_t, MAX_PATH> name{};
  DWORD length = GetModuleFileNameW(module, name.data(), static_cast<DWORD>(name.size()));
  std::string moduleName = "?";
  if (length > 0 && length < name.size()) {
    std::filesystem::path modulePath(std::wstring(name.data(), length));
    moduleName = toUtf8(modulePath.filename().wstring());
  }
  auto distance = reinterpret_cast<std::uintptr_t>(address) - reinterpret_cast<std::uintptr_t>(module);
  std::snprintf(offset.data(), offset.size(), "+0x%llx", static_cast<unsigned long long>(distance));
  return moduleName + offset.data();
}

}  // namespace

// The program's manifest asks for administrator rights: it never runs without them.
bool mayChangeNetwork() { return true; }

std::optional<std::string> environmentValue(const char* name) {
  std::wstring wideName = toWide(name == nullptr ? "" : name);
  if (wideName.empty()) return std::nullopt;
  std::vector<wchar_t> buffer(256);
  for (;;) {
    SetLastError(ERROR_SUCCESS);
    DWORD length = GetEnvironmentVariableW(wideName.c_str(), buffer.data(), static_cast<DWORD>(buffer.size()));
    if (length == 0) {
      // Zero is both "unset" and "set to nothing"; only the error code tells them apart.
      if (GetLastError() == ERROR_ENVVAR_NOT_FOUND) return std::nullopt;
      return std::string();
    }
    if (length < buffer.size()) return toUtf8(std::wstring_view(buffer.data(), length));
    buffer.resize(length);  // the size asked for, terminator included
  }
}

// Only APPDATA counts: the data folder must be where every earlier version of the client
// put it, and the caller falls back to the temporary folder when it is missing.
std::filesystem::path roamingAppDataDir() {
  auto appData = environmentValue("APPDATA");
  if (!appData || appData->empty()) return {};
  return std::filesystem::path(toWide(*appData));
}

std::filesystem::path tempDir() {
  std::array<wchar_t, MAX_PATH + 2> buffer{};  // GetTempPathW never returns more than MAX_PATH + 1
  DWORD length = GetTempPathW(static_cast<DWORD>(buffer.size()), buffer.data());
  if (length > 0 && length < buffer.size()) return std::filesystem::path(std::wstring(buffer.data(), length));
  std::error_code ec;
  auto fallback = std::filesystem::temp_directory_path(ec);
  return ec ? std::filesystem::path() : fallback;
}

std::filesystem::path executablePath() {
  for (DWORD size = kFirstPathChars;; size = std::min<DWORD>(size * 2, kMaxPathChars)) {
    std::vector<wchar_t> buffer(size);
    DWORD length = GetModuleFileNameW(nullptr, buffer.data(), size);
    if (length == 0) return {};
    // A full buffer means the name was cut short.
    if (length < size) return std::filesystem::path(std::wstring(buffer.data(), length));
    if (size == kMaxPathChars) return {};
  }
}

int currentProcessId() { return static_cast<int>(GetCurrentProcessId()); }

bool secureRandom(void* out, std::size_t size) {
  auto* cursor = static_cast<unsigned char*>(out);
  while (size > 0) {
    ULONG chunk = size > ULONG_MAX ? ULONG_MAX : static_cast<ULONG>(size);
    if (!BCRYPT_SUCCESS(BCryptGenRandom(nullptr, cursor, chunk, BCRYPT_USE_SYSTEM_PREFERRED_RNG))) return false;
    cursor += chunk;
    size -= chunk;
  }
  return true;
}

std::string currentStackTrace() {
  std::array<void*, kMaxTraceFrames> frames{};
  USHORT count = CaptureStackBackTrace(0, kMaxTraceFrames, frames.data(), nullptr);
  std::string trace;
  for (USHORT i = 0; i < count; ++i) {
    // A null frame ends the walk; asking for the module at null would name our own executable.
    if (frames[i] == nullptr) break;
    trace += frameText(frames[i]);
    trace += '\n';
  }
  return trace;
}

// A protected DACL with one entry: the current user, full access. Inherited entries
// (Users, Everyone on some folders) no longer apply to the file.
bool restrictToOwner(const std::filesystem::path& file) {
  HANDLE rawToken = nullptr;
  if (OpenProcessToken(GetCurrentProcess(), TOKEN_QUERY, &rawToken) == FALSE) return false;
  win::UniqueHandle token(rawToken);

  DWORD needed = 0;
  GetTokenInformation(token.get(), TokenUser, nullptr, 0, &needed);
  if (needed == 0) return false;
  std::vector<std::uint64_t> userBuffer((needed + sizeof(std::uint64_t) - 1) / sizeof(std::uint64_t));
  if (GetTokenInformation(token.get(), TokenUser, userBuffer.data(), needed, &needed) == FALSE) return false;
  PSID user = reinterpret_cast<TOKEN_USER*>(userBuffer.data())->User.Sid;
  if (IsValidSid(user) == FALSE) return false;

  const DWORD aclSize = sizeof(ACL) + sizeof(ACCESS_ALLOWED_ACE) - sizeof(DWORD) + GetLengthSid(user);
  std::vector<std::uint64_t> aclBuffer((aclSize + sizeof(std::uint64_t) - 1) / sizeof(std::uint64_t));
  auto* acl = reinterpret_cast<ACL*>(aclBuffer.data());
  if (InitializeAcl(acl, aclSize, ACL_REVISION) == FALSE ||
      AddAccessAllowedAce(acl, ACL_REVISION, FILE_ALL_ACCESS, user) == FALSE) {
    return false;
  }
  std::wstring widePath = file.wstring();
  DWORD status = SetNamedSecurityInfoW(widePath.data(), SE_FILE_OBJECT,
                                       DACL_SECURITY_INFORMATION | PROTECTED_DACL_SECURITY_INFORMATION, nullptr,
                                       nullptr, acl, nullptr);
  return status == ERROR_SUCCESS;
}

std::string localTimestamp(long long unixSeconds) {
  const time_t t = static_cast<time_t>(unixSeconds);
  struct tm local {};
  if (localtime_s(&local, &t) != 0) return "0000-00-00 00:00:00";
  std::array<char, 32> text{};
  std::strftime(text.data(), text.size(), "%Y-%m-%d %H:%M:%S", &local);
  return text.data();
}

std::FILE* openFile(const std::filesystem::path& path, const char* mode) {
  std::wstring wideMode(mode, mode + std::char_traits<char>::length(mode));
  wideMode += L'N';  // not inherited by the programs we start
  return ::_wfopen(path.c_str(), wideMode.c_str());
}

}  // namespace kv::platform
