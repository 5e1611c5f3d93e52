// Secrets are sealed with the system's per-user data protection: only this user on this
// machine can open a blob, and the blob carries its own integrity check, so a changed
// byte is refused rather than opened into garbage.
#include "platform/secret_sealer.h"

#include <windows.h>
// After <windows.h>.
#include <dpapi.h>

#include <climits>
#include <memory>

namespace kv::platform {
namespace {

struct LocalFreeDeleter {
  void operator()(BYTE* memory) const { LocalFree(memory); }
};
using LocalBytes = std::unique_ptr<BYTE, LocalFreeDeleter>;

// The system's call takes a non-const pointer although it only reads the input.
DATA_BLOB inputBlob(std::string_view bytes) {
  DATA_BLOB blob{};
  blob.cbData = static_cast<DWORD>(bytes.size());
  blob.pbData = reinterpret_cast<BYTE*>(const_cast<char*>(bytes.data()));
  return blob;
}

class DpapiSealer final : public SecretSealer {
 public:
  Result<std::string> seal(std::string_view plain) override {
    if (plain.size() > static_cast<std::size_t>(MAXDWORD)) return makeError("加密失败");
    DATA_BLOB in = inputBlob(plain);
    DATA_BLOB out{};
    // No description, no extra entropy and never a prompt: the client runs unattended.
    if (CryptProtectData(&in, nullptr, nullptr, nullptr, nullptr, CRYPTPROTECT_UI_FORBIDDEN, &out) == FALSE) {
      return makeError("加密失败");
    }
    LocalBytes owned(out.pbData);
    return std::string(reinterpret_cast<const char*>(out.pbData), out.cbData);
  }

  Result<std::string> unseal(std::string_view blob) override {
    if (blob.empty() || blob.size() > static_cast<std::size_t>(MAXDWORD)) return makeError("不是本机加密的数据");
    DATA_BLOB in = inputBlob(blob);
    DATA_BLOB out{};
    if (CryptUnprotectData(&in, nullptr, nullptr, nullptr, nullptr, CRYPTPROTECT_UI_FORBIDDEN, &out) == FALSE) {
      return makeError("解密失败");
    }
    LocalBytes owned(out.pbData);
    std::string plain(reinterpret_cast<const char*>(out.pbData), out.cbData);
    // The plain copy the system handed us is freed; wipe it first so the secret does not
    // linger in freed memory.
    if (out.pbData != nullptr) SecureZeroMemory(out.pbData, out.cbData);
    return plain;
  }
};

}  // namespace

// The system keeps the per-user key itself, so no key folder is needed.
std::unique_ptr<SecretSealer> makeSecretSealer(const std::filesystem::path& /*keyFolder*/) {
  return std::make_unique<DpapiSealer>();
}

}  // namespace kv::platform
