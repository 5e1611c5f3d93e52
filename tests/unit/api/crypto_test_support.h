// Fixtures shared by the api crypto tests: published key material in its text forms, an
// in-memory key store, and small OpenSSL helpers written apart from the production code.
#pragma once

#include <openssl/evp.h>
#include <openssl/pem.h>

#include <cstdint>
#include <memory>
#include <mutex>
#include <stdexcept>
#include <string>
#include <string_view>
#include <vector>

#include "api/device_keys.h"

namespace kv::api::testing {

// NIST CAVS ECC CDH primitive test, P-256, COUNT = 0: dIUT with its public point QIUT.
// The PEM and SubjectPublicKeyInfo texts were assembled by hand from those numbers.
inline constexpr std::string_view kCavpPrivateHex = "7d7dc5f71eb29ddaf80d6214632eeae03d9058af1fb6d22ed80badb62bc1a534";
inline constexpr std::string_view kCavpPem =
    "-----BEGIN PRIVATE KEY-----\n"
    "MIGHAgEAMBMGByqGSM49AgEGCCqGSM49AwEHBG0wawIBAQQgfX3F9x6yndr4DWIU\n"
    "Yy7q4D2QWK8fttIu2AuttivBpTShRANCAATq0hhZARnoh2spFG/4nKYXcMTtu/l9\n"
    "OM44XtKB2KayMCivYSgf014vpwAlI6zIWkKcsG7mZIMlOJ9Z7fzhQFFB\n"
    "-----END PRIVATE KEY-----\n";
// The same key with its public point stored compressed.
inline constexpr std::string_view kCavpCompressedPem =
    "-----BEGIN PRIVATE KEY-----\n"
    "MIFnAgEAMBMGByqGSM49AgEGCCqGSM49AwEHBE0wSwIBAQQgfX3F9x6yndr4DWIU\n"
    "Yy7q4D2QWK8fttIu2AuttivBpTShJAMiAAPq0hhZARnoh2spFG/4nKYXcMTtu/l9\n"
    "OM44XtKB2KayMA==\n"
    "-----END PRIVATE KEY-----\n";
// The same key as a SEC 1 "EC PRIVATE KEY" block, which is not PKCS#8.
inline constexpr std::string_view kCavpSec1Pem =
    "-----BEGIN EC PRIVATE KEY-----\n"
    "MHcCAQEEIH19xfcesp3a+A1iFGMu6uA9kFivH7bSLtgLrbYrwaU0oAoGCCqGSM49\n"
    "AwEHoUQDQgAE6tIYWQEZ6IdrKRRv+JymF3DE7bv5fTjOOF7SgdimsjAor2EoH9Ne\n"
    "L6cAJSOsyFpCnLBu5mSDJTifWe384UBRQQ==\n"
    "-----END EC PRIVATE KEY-----\n";
inline constexpr std::string_view kCavpSpkiB64 =
    "MFkwEwYHKoZIzj0CAQYIKoZIzj0DAQcDQgAE6tIYWQEZ6IdrKRRv+JymF3DE7bv5fTjO"
    "OF7SgdimsjAor2EoH9NeL6cAJSOsyFpCnLBu5mSDJTifWe384UBRQQ==";

// RFC 8410 section 10.3: an Ed25519 private key in PKCS#8.
inline constexpr std::string_view kEd25519Pem =
    "-----BEGIN PRIVATE KEY-----\n"
    "MC4CAQAwBQYDK2VwBCIEINTuctv5E1hK1bbY8fdp+K06/nwoy/HU++CXqI9EdVhC\n"
    "-----END PRIVATE KEY-----\n";

inline std::string hex(const auto& bytes) {
  static constexpr char kDigits[] = "0123456789abcdef";
  std::string out;
  for (auto byte : bytes) {
    const auto b = static_cast<std::uint8_t>(byte);
    out += kDigits[b >> 4];
    out += kDigits[b & 0x0f];
  }
  return out;
}

inline std::vector<std::uint8_t> unhex(std::string_view text) {
  std::vector<std::uint8_t> out;
  for (std::size_t i = 0; i + 1 < text.size(); i += 2) {
    out.push_back(static_cast<std::uint8_t>(std::stoi(std::string(text.substr(i, 2)), nullptr, 16)));
  }
  return out;
}

struct PkeyFree {
  void operator()(EVP_PKEY* key) const { EVP_PKEY_free(key); }
};
using TestKey = std::unique_ptr<EVP_PKEY, PkeyFree>;

// "EC" with a curve name, or "RSA", "X25519", "ED25519".
inline TestKey makeTestKey(const char* type, const char* curve = nullptr) {
  EVP_PKEY* key = nullptr;
  if (curve != nullptr) {
    key = EVP_PKEY_Q_keygen(nullptr, nullptr, type, curve);
  } else if (std::string_view(type) == "RSA") {
    key = EVP_PKEY_Q_keygen(nullptr, nullptr, type, static_cast<size_t>(2048));
  } else {
    key = EVP_PKEY_Q_keygen(nullptr, nullptr, type);
  }
  if (key == nullptr) throw std::runtime_error(std::string("keygen failed: ") + type);
  return TestKey(key);
}

inline std::string pkcs8PemOf(EVP_PKEY* key) {
  std::unique_ptr<BIO, decltype(&BIO_free)> bio(BIO_new(BIO_s_mem()), &BIO_free);
  if (PEM_write_bio_PKCS8PrivateKey(bio.get(), key, nullptr, nullptr, 0, nullptr, nullptr) != 1) {
    throw std::runtime_error("PEM write failed");
  }
  char* data = nullptr;
  const long size = BIO_get_mem_data(bio.get(), &data);
  return std::string(data, static_cast<std::size_t>(size));
}

inline std::string publicOf(const PrivateKey& key) {
  auto text = publicKeyB64(key);
  if (!text) throw std::runtime_error(text.error().message);
  return text.value();
}

class FakeStore : public DeviceKeyStore {
 public:
  FakeStore() = default;
  FakeStore(std::string sign, std::string legacyKx) : sign_(std::move(sign)), legacyKx_(std::move(legacyKx)) {}

  std::string signKeyText() const override { return locked(sign_); }
  void setSignKeyText(const std::string& text) override {
    const std::lock_guard lock(mutex_);
    sign_ = text;
  }
  std::string legacyKxKeyText() const override { return locked(legacyKx_); }
  void clearLegacyKxKeyText() override {
    const std::lock_guard lock(mutex_);
    legacyKx_.clear();
  }
  void save() override {
    const std::lock_guard lock(mutex_);
    ++saves_;
  }
  int saves() const {
    const std::lock_guard lock(mutex_);
    return saves_;
  }

 private:
  std::string locked(const std::string& field) const {
    const std::lock_guard lock(mutex_);
    return field;
  }

  mutable std::mutex mutex_;
  std::string sign_;
  std::string legacyKx_;
  int saves_ = 0;
};

}  // namespace kv::api::testing
