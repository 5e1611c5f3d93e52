/*
 * Thin wrappers over OpenSSL and the project's base64 codec that the envelope uses. They cover
 * base64 decoding with a message for each fault kind, HKDF-SHA256 derivation, AES-256-GCM opening
 * with a 16-byte trailing tag, and P-256 ECDH against a peer given as DER SubjectPublicKeyInfo.
 * Derived secrets come back as SecretBytes and other output as Bytes. Each OpenSSL call runs
 * inside an ErrorQueueScope, and failures become Error values through sslError or a fixed message.
 */
#include <openssl/core_names.h>
#include <openssl/obj_mac.h>

#include <climits>
#include <cstring>
#include <string>

#include "api/crypto.h"
#include "openssl_util.h"
#include "text/base64.h"

namespace kv::api {

using detail::CipherCtxPtr;
using detail::CipherPtr;
using detail::ErrorQueueScope;
using detail::KdfCtxPtr;
using detail::KdfPtr;
using detail::PkeyCtxPtr;
using detail::PkeyPtr;
using detail::sslError;

namespace {

// Sizes fixed by AES-256 (32-byte key), the 12-byte nonce the envelope uses, the full 16-byte GCM
// tag, and the 32-byte X coordinate that P-256 ECDH yields.
constexpr std::size_t kGcmKeySize = 32;
constexpr std::size_t kGcmNonceSize = 12;
constexpr std::size_t kGcmTagSize = 16;
constexpr std::size_t kP256SharedSize = 32;

// OSSL_PARAM wants mutable pointers even for values it only reads.
unsigned char* paramBytes(std::span<const std::uint8_t> bytes) {
  return const_cast<unsigned char*>(bytes.data());  // NOLINT(cppcoreguidelines-pro-type-const-cast): read only
}

}  // namespace

std::string base64Encode(std::span<const std::uint8_t> data) { return text::base64Encode(data); }

Result<Bytes> base64Decode(std::string_view encoded) {
  auto decoded = text::base64Decode(encoded);
  if (!decoded) {
    // Each fault kind gets its own message; for example, a 5-character input reports that input
    // length 5 is not a multiple of 4.
    switch (decoded.fault->kind) {
      case text::Base64Fault::Kind::Length:
        return Error{"base64: input length " + std::to_string(encoded.size()) + " is not a multiple of 4"};
      case text::Base64Fault::Kind::TooLong:
        return Error{"base64: input too long"};
      case text::Base64Fault::Kind::Character:
        return Error{"base64: invalid character at byte " + std::to_string(decoded.fault->at)};
      case text::Base64Fault::Kind::Malformed:
        break;
    }
    return Error{"base64: malformed input"};
  }
  // The decoded bytes are copied into a Bytes vector so the result does not depend on the codec's
  // storage.
  return Bytes(decoded.bytes.begin(), decoded.bytes.end());
}

Result<SecretBytes> hkdfSha256(std::span<const std::uint8_t> ikm, std::span<const std::uint8_t> salt,
                               std::span<const std::uint8_t> info, std::size_t length) {
  ErrorQueueScope queue;
  KdfPtr kdf(EVP_KDF_fetch(nullptr, OSSL_KDF_NAME_HKDF, nullptr));
  if (!kdf) return sslError("hkdf: fetch");
  KdfCtxPtr ctx(EVP_KDF_CTX_new(kdf.get()));
  if (!ctx) return sslError("hkdf: context");
  // The digest name is kept in a mutable array because OSSL_PARAM_construct_utf8_string takes a
  // non-const char*; a size of 0 makes OpenSSL use the string's own length.
  char digest[] = "SHA256";
  const OSSL_PARAM params[] = {
      OSSL_PARAM_construct_utf8_string(OSSL_KDF_PARAM_DIGEST, digest, 0),
      OSSL_PARAM_construct_octet_string(OSSL_KDF_PARAM_KEY, paramBytes(ikm), ikm.size()),
      OSSL_PARAM_construct_octet_string(OSSL_KDF_PARAM_SALT, paramBytes(salt), salt.size()),
      OSSL_PARAM_construct_octet_string(OSSL_KDF_PARAM_INFO, paramBytes(info), info.size()),
      OSSL_PARAM_construct_end(),
  };
  // The caller picks the output length; the envelope asks for 32, one AES-256 key.
  SecretBytes out(length);
  // The parameters go straight to derive, so the context needs no separate set_params call.
  if (EVP_KDF_derive(ctx.get(), out.data(), out.size(), params) != 1) return sslError("hkdf");
  return out;
}

Result<Bytes> aes256GcmOpen(std::span<const std::uint8_t> key, std::span<const std::uint8_t> nonce,
                            std::span<const std::uint8_t> sealed) {
  ErrorQueueScope queue;
  if (key.size() != kGcmKeySize) {
    return Error{"aes-256-gcm: key is " + std::to_string(key.size()) + " bytes, want 32"};
  }
  // GCM itself takes other nonce lengths; the envelope's format fixes 12.
  if (nonce.size() != kGcmNonceSize) {
    return Error{"aes-256-gcm: nonce is " + std::to_string(nonce.size()) + " bytes, want 12"};
  }
  // Input shorter than the tag cannot be a sealed message, so it gets the same reply as a bad tag.
  if (sealed.size() < kGcmTagSize) return Error{"message authentication failed"};
  if (sealed.size() > INT_MAX) return Error{"aes-256-gcm: input too long"};
  // The layout is ciphertext followed by the 16-byte tag; for example, 40 sealed bytes give a
  // 24-byte body and the last 16 bytes as the tag.
  const auto body = sealed.first(sealed.size() - kGcmTagSize);
  const auto tag = sealed.last(kGcmTagSize);

  CipherPtr cipher(EVP_CIPHER_fetch(nullptr, "AES-256-GCM", nullptr));
  if (!cipher) return sslError("aes-256-gcm: fetch");
  CipherCtxPtr ctx(EVP_CIPHER_CTX_new());
  if (!ctx) return sslError("aes-256-gcm: context");
  if (EVP_DecryptInit_ex2(ctx.get(), cipher.get(), key.data(), nonce.data(), nullptr) != 1) {
    return sslError("aes-256-gcm: init");
  }
  // For an empty body the buffer is 1 byte, and the resize below trims it back to 0.
  Bytes plain(body.size() + 1);  // never empty, so data() is a real buffer
  int written = 0;
  if (EVP_DecryptUpdate(ctx.get(), plain.data(), &written, body.data(), static_cast<int>(body.size())) != 1) {
    return sslError("aes-256-gcm: decrypt");
  }
  const OSSL_PARAM tagParams[] = {
      OSSL_PARAM_construct_octet_string(OSSL_CIPHER_PARAM_AEAD_TAG, paramBytes(tag), tag.size()),
      OSSL_PARAM_construct_end(),
  };
  // The expected tag must be set before DecryptFinal, which is where GCM compares it.
  if (EVP_CIPHER_CTX_set_params(ctx.get(), tagParams) != 1) return sslError("aes-256-gcm: tag");
  int tail = 0;
  // Final writes after the bytes Update already produced, at plain.data() + written.
  if (EVP_DecryptFinal_ex(ctx.get(), plain.data() + written, &tail) != 1) {
    // Unauthenticated plaintext never leaves here.
    OPENSSL_cleanse(plain.data(), plain.size());
    return Error{"message authentication failed"};
  }
  // Resizing to written + tail drops the spare byte and keeps only real plaintext.
  plain.resize(static_cast<std::size_t>(written) + static_cast<std::size_t>(tail));
  return plain;
}

Result<SecretBytes> ecdhP256(const PrivateKey& own, std::span<const std::uint8_t> peerSpkiDer) {
  ErrorQueueScope queue;
  if (own.get() == nullptr) return Error{"ecdh: no private key"};
  if (peerSpkiDer.size() > LONG_MAX) return Error{"x509: public key too long"};
  const unsigned char* cursor = peerSpkiDer.data();
  PkeyPtr peer(d2i_PUBKEY(nullptr, &cursor, static_cast<long>(peerSpkiDer.size())));
  if (!peer) return sslError("x509: malformed SubjectPublicKeyInfo");
  // d2i_PUBKEY moves cursor past what it parsed; stopping short of the end means extra bytes
  // followed the key.
  if (cursor != peerSpkiDer.data() + peerSpkiDer.size()) {
    return Error{"x509: trailing data after SubjectPublicKeyInfo"};
  }
  if (EVP_PKEY_get_base_id(peer.get()) != EVP_PKEY_EC) return Error{"bad ephemeral key type"};

  char curve[80] = {};
  std::size_t curveLength = 0;
  // A key given by explicit curve parameters has no group name. The queue is cleared here because
  // this path returns a fixed message instead of calling sslError.
  if (EVP_PKEY_get_group_name(peer.get(), curve, sizeof curve, &curveLength) != 1) {
    ERR_clear_error();
    return Error{"ecdh: public key has no named curve"};
  }
  if (std::strcmp(curve, SN_X9_62_prime256v1) != 0) {
    return Error{std::string("ecdh: public key is on curve ") + curve + ", not P-256"};
  }

  PkeyCtxPtr ctx(EVP_PKEY_CTX_new_from_pkey(nullptr, own.get(), nullptr));
  if (!ctx) return sslError("ecdh: context");
  if (EVP_PKEY_derive_init(ctx.get()) != 1) return sslError("ecdh");
  // The point is checked against the curve, so a crafted key cannot leak bits of ours.
  if (EVP_PKEY_derive_set_peer_ex(ctx.get(), peer.get(), 1) != 1) return sslError("ecdh");
  std::size_t size = 0;
  // The first derive, with a null buffer, reports the size; the second writes the secret, which
  // must be the 32-byte X coordinate.
  if (EVP_PKEY_derive(ctx.get(), nullptr, &size) != 1) return sslError("ecdh");
  SecretBytes shared(size);
  if (EVP_PKEY_derive(ctx.get(), shared.data(), &size) != 1) return sslError("ecdh");
  if (size != kP256SharedSize) return Error{"ecdh: shared secret is not 32 bytes"};
  shared.resize(size);
  return shared;
}

}  // namespace kv::api
