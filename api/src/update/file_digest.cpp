#include <openssl/evp.h>

#include <array>
#include <memory>
#include <vector>

#include "api/update.h"
#include "platform/system.h"

namespace kv::api {
namespace {

constexpr std::size_t kReadBytes = 262'144;

struct DigestFree {
  void operator()(EVP_MD_CTX* context) const noexcept { EVP_MD_CTX_free(context); }
};

}  // namespace

std::string fileSHA256(const std::filesystem::path& path) {
  platform::OwnedFile in(platform::openFile(path, "rb"));
  if (!in) return {};
  std::unique_ptr<EVP_MD_CTX, DigestFree> context(EVP_MD_CTX_new());
  if (!context || EVP_DigestInit_ex(context.get(), EVP_sha256(), nullptr) != 1) return {};
  std::vector<char> buffer(kReadBytes);
  std::size_t got = 0;
  while ((got = std::fread(buffer.data(), 1, buffer.size(), in.get())) > 0) {
    if (EVP_DigestUpdate(context.get(), buffer.data(), got) != 1) return {};
  }
  // The loop ends at the end of the file or at a read error; only the first is a whole file.
  if (std::ferror(in.get()) != 0) return {};
  std::array<unsigned char, EVP_MAX_MD_SIZE> digest{};
  unsigned int length = 0;
  if (EVP_DigestFinal_ex(context.get(), digest.data(), &length) != 1) return {};
  static constexpr char kHex[] = "0123456789abcdef";
  std::string text;
  text.reserve(length * 2);
  for (unsigned int i = 0; i < length; ++i) {
    text += kHex[digest[i] >> 4];
    text += kHex[digest[i] & 0x0F];
  }
  return text;
}

}  // namespace kv::api
