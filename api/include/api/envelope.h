// Opening the node configuration that the service seals to this run's kx key:
// ECDH(P-256) -> HKDF-SHA256 -> AES-256-GCM.
#pragma once

#include <string>
#include <string_view>

#include "api/crypto.h"
#include "platform/result.h"

namespace kv::api {

namespace detail {
constexpr bool isPrintableAscii(std::string_view text) {
  for (char c : text) {
    if (c < 0x20 || c > 0x7e) return false;
  }
  return true;
}
}  // namespace detail

// Both labels must equal the service's byte for byte; changing either breaks every sealed node
// description until the service changes with it.
inline constexpr std::string_view kEnvelopeHkdfSalt = "KelvoraVPN/node-config/v1.0";
inline constexpr std::string_view kEnvelopeHkdfInfo = "envelope-v1";
static_assert(kEnvelopeHkdfSalt.size() == 27 && detail::isPrintableAscii(kEnvelopeHkdfSalt));
static_assert(kEnvelopeHkdfInfo.size() == 11 && detail::isPrintableAscii(kEnvelopeHkdfInfo));

inline constexpr std::string_view kEnvelopeBadKeyType = "bad ephemeral key type";
// Followed by the cipher's own text.
inline constexpr std::string_view kEnvelopeOpenFailed = "解密节点配置失败: ";

// The three members are base64 texts as the service sends them: the ephemeral key's DER
// SubjectPublicKeyInfo, the 12-byte nonce, the ciphertext with its 16-byte tag. Returns the
// plaintext unparsed.
Result<std::string> openEnvelopeWith(const PrivateKey& kx, std::string_view ephemeralPublicKey, std::string_view nonce,
                                     std::string_view ciphertext);

}  // namespace kv::api
