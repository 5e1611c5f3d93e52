/*
 * Creates, stores, reads and uses P-256 private keys held by PrivateKey, a reference-counted owner
 * of an OpenSSL EVP_PKEY. newSigningKey makes a key, marshalPrivate writes it as PKCS#8 PEM, and
 * parsePrivate reads that text back, requiring an EC key and fixing its public-key form.
 * publicKeyB64 and signPayload then expose the base64 SubjectPublicKeyInfo and base64 SHA-256
 * signatures. Each function opens an ErrorQueueScope so OpenSSL errors left on the thread's queue
 * are dropped on return, and reports failures as Error values through sslError.
 */
#include <openssl/core_names.h>
#include <openssl/obj_mac.h>
#include <openssl/pem.h>

#include <climits>
#include <cstring>
#include <string>

#include "api/crypto.h"
#include "openssl_util.h"

namespace kv::api {

using detail::BioPtr;
using detail::ErrorQueueScope;
using detail::MdCtxPtr;
using detail::OsslBuffer;
using detail::OsslSecretBuffer;
using detail::Pkcs8Ptr;
using detail::PkeyCtxPtr;
using detail::PkeyPtr;
using detail::sslError;

void PrivateKey::Free::operator()(EVP_PKEY* key) const noexcept { EVP_PKEY_free(key); }

PrivateKey::PrivateKey(EVP_PKEY* key) noexcept : key_(key) {}

PrivateKey::PrivateKey(const PrivateKey& other) noexcept {
  // Copies share the one EVP_PKEY by raising its reference count; if the count cannot be raised,
  // the copy stays empty instead of holding a pointer it has no reference for.
  if (other.key_ && EVP_PKEY_up_ref(other.key_.get()) == 1) key_.reset(other.key_.get());
}

PrivateKey& PrivateKey::operator=(const PrivateKey& other) noexcept {
  // Builds a copy that takes its own reference, then move-assigns it in, which releases whatever
  // key this object held before.
  if (this != &other) *this = PrivateKey(other);
  return *this;
}

namespace {

// A key read from text keeps the point form and parameter encoding it was stored with; the
// service expects the one 91-byte form, so that is fixed before the key is shared.
bool useCanonicalPublicForm(EVP_PKEY* key) {
  // An uncompressed point plus a named-group encoding gives the 91-byte P-256
  // SubjectPublicKeyInfo: 26 bytes of DER framing and the two algorithm identifiers, plus the
  // 65-byte point 0x04, X, Y.
  return EVP_PKEY_set_utf8_string_param(key, OSSL_PKEY_PARAM_EC_POINT_CONVERSION_FORMAT,
                                        OSSL_PKEY_EC_POINT_CONVERSION_FORMAT_UNCOMPRESSED) == 1 &&
         EVP_PKEY_set_utf8_string_param(key, OSSL_PKEY_PARAM_EC_ENCODING, OSSL_PKEY_EC_ENCODING_GROUP) == 1;
}

}  // namespace

Result<PrivateKey> newSigningKey() {
  ErrorQueueScope queue;
  PkeyCtxPtr ctx(EVP_PKEY_CTX_new_from_name(nullptr, "EC", nullptr));
  if (!ctx) return sslError("generate P-256 key");
  // The curve is fixed to prime256v1 between keygen init and generate; either call failing ends
  // the attempt.
  if (EVP_PKEY_keygen_init(ctx.get()) != 1 || EVP_PKEY_CTX_set_group_name(ctx.get(), SN_X9_62_prime256v1) != 1) {
    return sslError("generate P-256 key");
  }
  EVP_PKEY* made = nullptr;
  if (EVP_PKEY_generate(ctx.get(), &made) != 1) return sslError("generate P-256 key");
  // PrivateKey takes over the reference that EVP_PKEY_generate handed back.
  return PrivateKey(made);
}

Result<std::string> marshalPrivate(const PrivateKey& key) {
  ErrorQueueScope queue;
  if (key.get() == nullptr) return Error{"encode private key: no key"};
  // Secure-heap memory BIO: the PEM text is wiped when the BIO goes.
  BioPtr bio(BIO_new(BIO_s_secmem()));
  if (!bio) return sslError("encode private key");
  if (PEM_write_bio_PKCS8PrivateKey(bio.get(), key.get(), nullptr, nullptr, 0, nullptr, nullptr) != 1) {
    return sslError("encode private key");
  }
  char* data = nullptr;
  const long size = BIO_get_mem_data(bio.get(), &data);
  // BIO_get_mem_data returns the byte count and points data into the BIO's own buffer, so the text
  // is copied into the string before the BIO is freed.
  if (size <= 0 || data == nullptr) return Error{"encode private key: empty output"};
  return std::string(data, static_cast<std::size_t>(size));
}

Result<PrivateKey> parsePrivate(std::string_view text) {
  ErrorQueueScope queue;
  // BIO_new_mem_buf takes an int length, so larger inputs are refused instead of being cut short
  // by the cast.
  if (text.size() > INT_MAX) return Error{"bad private key"};
  BioPtr bio(BIO_new_mem_buf(text.data(), static_cast<int>(text.size())));
  if (!bio) return sslError("bad private key");
  char* name = nullptr;
  char* header = nullptr;
  unsigned char* der = nullptr;
  long derSize = 0;
  const int found = PEM_read_bio(bio.get(), &name, &header, &der, &derSize);
  OPENSSL_free(name);
  OPENSSL_free(header);
  // The decoded DER is owned straight away, so it is wiped and freed on every return below; a size
  // of zero or less wipes nothing.
  const OsslSecretBuffer derOwner(der, detail::OsslClearFree{derSize > 0 ? static_cast<std::size_t>(derSize) : 0});
  // The label is not checked: what counts is whether the block holds a PKCS#8 key.
  if (found != 1) return Error{"bad private key"};

  // d2i moves cursor past what it parsed; comparing it with der + derSize below rejects a block
  // with bytes after the key.
  const unsigned char* cursor = der;
  Pkcs8Ptr info(d2i_PKCS8_PRIV_KEY_INFO(nullptr, &cursor, derSize));
  if (!info) return sslError("pkcs8: malformed private key");
  if (cursor != der + derSize) return Error{"pkcs8: trailing data after private key"};
  PkeyPtr key(EVP_PKCS82PKEY(info.get()));
  if (!key) return sslError("pkcs8: unusable private key");
  if (EVP_PKEY_get_base_id(key.get()) != EVP_PKEY_EC) return Error{"not an EC private key"};
  // Keys read from text are set to the uncompressed, named-group form, so publicKeyB64 encodes
  // them in the 91-byte form.
  if (!useCanonicalPublicForm(key.get())) return sslError("pkcs8: unusable EC key");
  return PrivateKey(key.release());
}

Result<std::string> publicKeyB64(const PrivateKey& key) {
  ErrorQueueScope queue;
  if (key.get() == nullptr) return Error{"encode public key: no key"};
  unsigned char* der = nullptr;
  const int size = i2d_PUBKEY(key.get(), &der);
  // Given a null pointer, i2d_PUBKEY allocates der itself; the owner frees it on every return, the
  // failed one included.
  const OsslBuffer owner(der);
  if (size <= 0) return sslError("encode public key");
  return base64Encode({der, static_cast<std::size_t>(size)});
}

Result<std::string> signPayload(const PrivateKey& key, std::string_view message) {
  ErrorQueueScope queue;
  if (key.get() == nullptr) return Error{"sign: no key"};
  MdCtxPtr ctx(EVP_MD_CTX_new());
  if (!ctx) return sslError("sign");
  if (EVP_DigestSignInit_ex(ctx.get(), nullptr, "SHA256", nullptr, nullptr, key.get(), nullptr) != 1) {
    return sslError("sign");
  }
  // NOLINTNEXTLINE(cppcoreguidelines-pro-type-reinterpret-cast): OpenSSL signs unsigned bytes
  const auto* bytes = reinterpret_cast<const unsigned char*>(message.data());
  std::size_t size = 0;
  // The first call, with a null buffer, only asks for the largest possible signature size. The
  // second call signs, and size is then cut to the real length, since DER-encoded ECDSA signatures
  // vary by a few bytes.
  if (EVP_DigestSign(ctx.get(), nullptr, &size, bytes, message.size()) != 1) return sslError("sign");
  Bytes signature(size);
  if (EVP_DigestSign(ctx.get(), signature.data(), &size, bytes, message.size()) != 1) {
    return sslError("sign");
  }
  signature.resize(size);
  return base64Encode(signature);
}

bool isP256(const PrivateKey& key) {
  ErrorQueueScope queue;
  if (key.get() == nullptr || EVP_PKEY_get_base_id(key.get()) != EVP_PKEY_EC) return false;
  // A key that is not EC, has no group name, or names any other curve gives false.
  char curve[80] = {};
  std::size_t length = 0;
  return EVP_PKEY_get_group_name(key.get(), curve, sizeof curve, &length) == 1 &&
         std::strcmp(curve, SN_X9_62_prime256v1) == 0;
}

}  // namespace kv::api
