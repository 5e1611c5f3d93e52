/*
 * Opens a sealed envelope in three stages. P-256 ECDH between our private key and the base64
 * ephemeral public key gives a shared secret. HKDF-SHA256 with the envelope's fixed salt and info
 * turns that secret into a 32-byte AES-256-GCM key. That key then opens the base64 nonce and
 * ciphertext. Each step's error is passed up unchanged, except a failed open, whose message gains
 * the kEnvelopeOpenFailed prefix.
 */
#include "api/envelope.h"

#include <string>

#include "api/crypto.h"

namespace kv::api {

namespace {

constexpr std::size_t kContentKeySize = 32;  // AES-256

std::span<const std::uint8_t> asBytes(std::string_view text) {
  // NOLINTNEXTLINE(cppcoreguidelines-pro-type-reinterpret-cast): char and uint8_t may alias
  return {reinterpret_cast<const std::uint8_t*>(text.data()), text.size()};
}

}  // namespace

Result<std::string> openEnvelopeWith(const PrivateKey& kx, std::string_view ephemeralPublicKey, std::string_view nonce,
                                     std::string_view ciphertext) {
  auto ephemeralDer = base64Decode(ephemeralPublicKey);
  if (!ephemeralDer) return ephemeralDer.error();
  auto shared = ecdhP256(kx, ephemeralDer.value());
  if (!shared) return shared.error();
  auto contentKey = hkdfSha256(shared.value(), asBytes(kEnvelopeHkdfSalt), asBytes(kEnvelopeHkdfInfo), kContentKeySize);
  if (!contentKey) return contentKey.error();

  auto nonceBytes = base64Decode(nonce);
  if (!nonceBytes) return nonceBytes.error();
  auto sealed = base64Decode(ciphertext);
  if (!sealed) return sealed.error();

  auto plain = aes256GcmOpen(contentKey.value(), nonceBytes.value(), sealed.value());
  if (!plain) return Error{std::string(kEnvelopeOpenFailed) + plain.error().message};
  // The opened bytes are copied into a string byte for byte; no text encoding is checked.
  return std::string(plain.value().begin(), plain.value().end());
}

}  // namespace kv::api
