/*
 * Keeps an OpenSSL digest context behind a pointer and one flag for whether every step so far
 * succeeded; a failure at creation, update or finish makes hex() return empty.
 */
#include "text/sha256.h"

#include <openssl/evp.h>

#include "text/hex.h"

namespace kv::text {

struct Sha256::State {
  struct Free {
    void operator()(EVP_MD_CTX* owned) const noexcept { EVP_MD_CTX_free(owned); }
  };
  std::unique_ptr<EVP_MD_CTX, Free> context{EVP_MD_CTX_new()};
  bool ok = context && EVP_DigestInit_ex(context.get(), EVP_sha256(), nullptr) == 1;
};

Sha256::Sha256() : state_(std::make_unique<State>()) {}
Sha256::~Sha256() = default;
Sha256::Sha256(Sha256&&) noexcept = default;
Sha256& Sha256::operator=(Sha256&&) noexcept = default;

void Sha256::add(std::string_view piece) {
  // Once a step has failed, later pieces are not passed to OpenSSL at all.
  state_->ok = state_->ok && EVP_DigestUpdate(state_->context.get(), piece.data(), piece.size()) == 1;
}

std::string Sha256::hex() {
  unsigned char digest[EVP_MAX_MD_SIZE];
  unsigned int length = 0;
  if (!state_->ok || EVP_DigestFinal_ex(state_->context.get(), digest, &length) != 1) return {};
  // Cleared after finishing, so a second hex() call returns empty instead of finalising the
  // context again.
  state_->ok = false;
  return hexEncode(std::span<const std::uint8_t>(digest, length));
}

std::string sha256Hex(std::string_view data) {
  Sha256 digest;
  digest.add(data);
  return digest.hex();
}

}  // namespace kv::text
