#include "api/device_keys.h"

#include <utility>

#include "api/envelope.h"

namespace kv::api {

namespace {

// Private-key text read from the store is wiped once it has been parsed.
class WipedText {
 public:
  explicit WipedText(std::string text) : text_(std::move(text)) {}
  WipedText(const WipedText&) = delete;
  WipedText& operator=(const WipedText&) = delete;
  ~WipedText() { OPENSSL_cleanse(text_.data(), text_.size()); }
  const std::string& get() const { return text_; }

 private:
  std::string text_;
};

// Any failure counts as "no stored key". A key on another curve is refused as well: the service
// verifies P-256 signatures and seals to P-256 keys, so such a key would fail every login or every
// envelope of the run.
std::optional<PrivateKey> readStoredKey(std::string text) {
  const WipedText stored(std::move(text));
  if (stored.get().empty()) return std::nullopt;
  auto key = parsePrivate(stored.get());
  if (!key || !isP256(key.value())) return std::nullopt;
  return std::move(key).value();
}

}  // namespace

DeviceKeys::DeviceKeys(DeviceKeyStore& store, KeyMaker makeKey) : store_(store), makeKey_(std::move(makeKey)) {}

Result<DeviceKeyPair> DeviceKeys::ensureDeviceKeys() {
  // One lock for the whole call: concurrent first callers must not each make a key.
  const std::lock_guard lock(mutex_);

  std::optional<PrivateKey> sign = readStoredKey(store_.signKeyText());
  if (!sign) {
    auto made = makeKey_();
    if (!made) return made.error();
    auto text = marshalPrivate(made.value());
    if (!text) return text.error();
    const WipedText stored(std::move(text).value());
    store_.setSignKeyText(stored.get());
    sign = std::move(made).value();
  }

  if (!kx_) {
    std::optional<PrivateKey> kx = readStoredKey(store_.legacyKxKeyText());
    if (!kx) {
      // Kept in memory only: a new run makes a new one and publishes it.
      auto made = makeKey_();
      if (!made) return made.error();
      kx = std::move(made).value();
    }
    kx_ = std::move(kx);
  }

  // The service now knows this run's kx key, so a stored one no longer has a reason to exist.
  if (kxPublished() && !store_.legacyKxKeyText().empty()) store_.clearLegacyKxKeyText();

  store_.save();
  return DeviceKeyPair{std::move(*sign), *kx_};
}

Result<std::string> DeviceKeys::kxPublicFromStore() {
  auto keys = ensureDeviceKeys();
  if (!keys) return keys.error();
  return publicKeyB64(keys.value().kx);
}

Result<std::string> DeviceKeys::openEnvelope(std::string_view ephemeralPublicKey, std::string_view nonce,
                                             std::string_view ciphertext) {
  auto keys = ensureDeviceKeys();
  if (!keys) return keys.error();
  return openEnvelopeWith(keys.value().kx, ephemeralPublicKey, nonce, ciphertext);
}

}  // namespace kv::api
