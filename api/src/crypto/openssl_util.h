// Owners for OpenSSL objects and turning the thread's error queue into an error value.
#pragma once

#include <openssl/bio.h>
#include <openssl/err.h>
#include <openssl/evp.h>
#include <openssl/kdf.h>
#include <openssl/x509.h>

#include <memory>
#include <string>
#include <string_view>

#include "platform/result.h"

namespace kv::api::detail {

template <auto Free>
struct OsslFree {
  template <class T>
  void operator()(T* object) const noexcept {
    Free(object);
  }
};

using PkeyPtr = std::unique_ptr<EVP_PKEY, OsslFree<EVP_PKEY_free>>;
using PkeyCtxPtr = std::unique_ptr<EVP_PKEY_CTX, OsslFree<EVP_PKEY_CTX_free>>;
using MdCtxPtr = std::unique_ptr<EVP_MD_CTX, OsslFree<EVP_MD_CTX_free>>;
using CipherPtr = std::unique_ptr<EVP_CIPHER, OsslFree<EVP_CIPHER_free>>;
using CipherCtxPtr = std::unique_ptr<EVP_CIPHER_CTX, OsslFree<EVP_CIPHER_CTX_free>>;
using KdfPtr = std::unique_ptr<EVP_KDF, OsslFree<EVP_KDF_free>>;
using KdfCtxPtr = std::unique_ptr<EVP_KDF_CTX, OsslFree<EVP_KDF_CTX_free>>;
using BioPtr = std::unique_ptr<BIO, OsslFree<BIO_free_all>>;
using Pkcs8Ptr = std::unique_ptr<PKCS8_PRIV_KEY_INFO, OsslFree<PKCS8_PRIV_KEY_INFO_free>>;

// Memory OpenSSL handed out that held key material.
struct OsslClearFree {
  std::size_t size = 0;
  void operator()(unsigned char* data) const noexcept { OPENSSL_clear_free(data, size); }
};
using OsslSecretBuffer = std::unique_ptr<unsigned char, OsslClearFree>;

struct OsslBufferFree {
  void operator()(unsigned char* data) const noexcept { OPENSSL_free(data); }
};
using OsslBuffer = std::unique_ptr<unsigned char, OsslBufferFree>;

// Whatever a call leaves in the thread's queue is dropped when the call returns.
class ErrorQueueScope {
 public:
  ErrorQueueScope() = default;
  ErrorQueueScope(const ErrorQueueScope&) = delete;
  ErrorQueueScope& operator=(const ErrorQueueScope&) = delete;
  ~ErrorQueueScope() { ERR_clear_error(); }
};

// `context` followed by the reason of the earliest queued error, which names the root cause
// (later entries only say which outer call gave up). Empties the queue.
inline Error sslError(std::string_view context) {
  std::string message(context);
  const unsigned long code = ERR_get_error();
  if (code != 0) {
    const char* reason = ERR_reason_error_string(code);
    message += ": ";
    message += reason != nullptr ? reason : "unknown error";
  }
  ERR_clear_error();
  return Error{std::move(message)};
}

}  // namespace kv::api::detail
