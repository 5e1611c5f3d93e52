// The installation's signing key and this run's kx (key-agreement) key.
#pragma once

#include <atomic>
#include <functional>
#include <mutex>
#include <optional>
#include <string>
#include <string_view>

#include "api/crypto.h"
#include "platform/result.h"

namespace kv::api {

// The persisted fields the keys live in. Both texts are secrets (private keys): an implementation
// keeps them out of logs and seals them at rest.
// DeviceKeys calls these while holding its own lock, so `save` must not call back into DeviceKeys
// (the store's save lock nests inside the device-key lock, never the other way round).
class DeviceKeyStore {
 public:
  virtual ~DeviceKeyStore() = default;

  // "sign_key_pkcs8"
  virtual std::string signKeyText() const = 0;
  virtual void setSignKeyText(const std::string& text) = 0;
  // "kx_key_pkcs8": written by earlier versions only; this one reads it and empties it.
  virtual std::string legacyKxKeyText() const = 0;
  virtual void clearLegacyKxKeyText() = 0;
  // Failures are the store's own business; nothing here can act on them.
  virtual void save() = 0;

 protected:
  DeviceKeyStore() = default;
  DeviceKeyStore(const DeviceKeyStore&) = default;
  DeviceKeyStore& operator=(const DeviceKeyStore&) = default;
};

struct DeviceKeyPair {
  PrivateKey sign;
  PrivateKey kx;
};

using KeyMaker = std::function<Result<PrivateKey>()>;

// One instance per process. The kx key lives only in this object, so the key the publishers
// announce is the key that opens every envelope of the run.
class DeviceKeys {
 public:
  explicit DeviceKeys(DeviceKeyStore& store, KeyMaker makeKey = newSigningKey);
  DeviceKeys(const DeviceKeys&) = delete;
  DeviceKeys& operator=(const DeviceKeys&) = delete;

  // Loads or makes both keys under one lock and saves the store on every call. A stored key that
  // does not read as a P-256 private key is replaced without a message.
  Result<DeviceKeyPair> ensureDeviceKeys();

  // The kx key's public text, the value of "kx_public_key".
  Result<std::string> kxPublicFromStore();

  Result<std::string> openEnvelope(std::string_view ephemeralPublicKey, std::string_view nonce,
                                   std::string_view ciphertext);

  // Called by a publisher once the service accepted the kx public key; never undone in a run.
  void setKxPublished() noexcept { kxPublished_.store(true); }
  bool kxPublished() const noexcept { return kxPublished_.load(); }

 private:
  DeviceKeyStore& store_;
  KeyMaker makeKey_;
  std::mutex mutex_;
  std::optional<PrivateKey> kx_;
  std::atomic<bool> kxPublished_{false};
};

}  // namespace kv::api
