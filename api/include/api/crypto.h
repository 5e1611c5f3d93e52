// Primitives under the device keys and the node configuration envelope, over OpenSSL 3 EVP.
// Every function leaves the calling thread's OpenSSL error queue empty, so a failure here never
// surfaces later as a stray error in libcurl or another OpenSSL user on the same thread.
#pragma once

#include <openssl/crypto.h>
#include <openssl/types.h>

#include <cstddef>
#include <cstdint>
#include <memory>
#include <span>
#include <string>
#include <string_view>
#include <vector>

#include "platform/result.h"

namespace kv::api {

using Bytes = std::vector<std::uint8_t>;

// Key material (shared secrets, content keys) is wiped before its memory goes back to the heap.
template <class T>
struct WipingAllocator {
  using value_type = T;

  WipingAllocator() = default;
  template <class U>
  WipingAllocator(const WipingAllocator<U>& /*other*/) noexcept {}  // NOLINT(google-explicit-constructor): containers rebind allocators implicitly

  T* allocate(std::size_t n) { return std::allocator<T>{}.allocate(n); }
  void deallocate(T* p, std::size_t n) noexcept {
    OPENSSL_cleanse(p, n * sizeof(T));
    std::allocator<T>{}.deallocate(p, n);
  }

  template <class U>
  bool operator==(const WipingAllocator<U>& /*other*/) const noexcept {
    return true;
  }
};

using SecretBytes = std::vector<std::uint8_t, WipingAllocator<std::uint8_t>>;

// An EC private key. Copies share one OpenSSL key object (reference counted); the object is
// never changed after it is made, so copies may be used from several threads at once.
class PrivateKey {
 public:
  // Adopts one reference of `key`.
  explicit PrivateKey(EVP_PKEY* key) noexcept;
  PrivateKey(const PrivateKey& other) noexcept;
  PrivateKey& operator=(const PrivateKey& other) noexcept;
  PrivateKey(PrivateKey&& other) noexcept = default;
  PrivateKey& operator=(PrivateKey&& other) noexcept = default;
  ~PrivateKey() = default;

  // Null only after the key was moved away.
  EVP_PKEY* get() const noexcept { return key_.get(); }

 private:
  struct Free {
    void operator()(EVP_PKEY* key) const noexcept;
  };
  std::unique_ptr<EVP_PKEY, Free> key_;
};

// Standard alphabet with padding (RFC 4648 section 4), no line breaks.
std::string base64Encode(std::span<const std::uint8_t> data);
// Strict: padding required, no white space, no other alphabet.
Result<Bytes> base64Decode(std::string_view encoded);

// HKDF-SHA256 (RFC 5869), extract then expand. An empty salt stands for HashLen zero bytes.
Result<SecretBytes> hkdfSha256(std::span<const std::uint8_t> ikm, std::span<const std::uint8_t> salt,
                               std::span<const std::uint8_t> info, std::size_t length);

// AES-256-GCM open without additional data: `sealed` is the ciphertext followed by the 16-byte tag.
// A nonce that is not 12 bytes is an error, never a crash. A tag mismatch gives
// "message authentication failed".
Result<Bytes> aes256GcmOpen(std::span<const std::uint8_t> key, std::span<const std::uint8_t> nonce,
                            std::span<const std::uint8_t> sealed);

// ECDH on P-256 between `own` and the public key in `peerSpkiDer` (DER SubjectPublicKeyInfo):
// the 32-byte big-endian x-coordinate of the shared point. Errors: the SubjectPublicKeyInfo
// decoder's text; "bad ephemeral key type" for a key that is not id-ecPublicKey; "ecdh: ..." for
// an EC key on another curve or a point the library refuses.
Result<SecretBytes> ecdhP256(const PrivateKey& own, std::span<const std::uint8_t> peerSpkiDer);

// A new P-256 key from OpenSSL's DRBG, which the operating system's random source seeds.
Result<PrivateKey> newSigningKey();

// Unencrypted PKCS#8 in one "PRIVATE KEY" PEM block, 64-character lines, final line break.
Result<std::string> marshalPrivate(const PrivateKey& key);

// Reads the first PEM block of `text`, whatever its label. Errors: "bad private key" when there is
// no PEM block; the PKCS#8 decoder's text when the block does not decode; "not an EC private key"
// for any other kind of key. Any curve is accepted here; see isP256.
Result<PrivateKey> parsePrivate(std::string_view text);

// DER SubjectPublicKeyInfo (named curve, uncompressed point) in base64: 124 characters for P-256.
Result<std::string> publicKeyB64(const PrivateKey& key);

// ECDSA over SHA-256(message), signature as DER SEQUENCE { r, s } in base64.
Result<std::string> signPayload(const PrivateKey& key, std::string_view message);

bool isP256(const PrivateKey& key);

}  // namespace kv::api
