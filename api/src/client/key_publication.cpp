/*
 * Adapts the store to the device-key storage interface and publishes this run's kx public key.
 * runKxPublication pauses before each of a fixed number of attempts and skips attempts while
 * logged out. It stops on the first success, or when the pause is cut short by cancellation.
 */
#include "api/key_publication.h"

#include "store/log.h"

namespace kv::api {

std::string StoreDeviceKeyStore::signKeyText() const { return store_.read().SignKeyPKCS8; }

void StoreDeviceKeyStore::setSignKeyText(const std::string& text) {
  store_.update([&](StoreData& data) { data.SignKeyPKCS8 = text; });
}

std::string StoreDeviceKeyStore::legacyKxKeyText() const { return store_.read().KxKeyPKCS8; }

void StoreDeviceKeyStore::clearLegacyKxKeyText() {
  store_.update([](StoreData& data) { data.KxKeyPKCS8.clear(); });
}

void StoreDeviceKeyStore::save() { store_.save(); }

ApiResult<void> publishKxKey(ApiClient& api, DeviceKeys& keys) {
  auto publicKey = keys.kxPublicFromStore();
  if (!publicKey) return publicKey.error();
  auto answer = api.apiJSON<FreeForm>("POST", "/device/kx", nlohmann::json{{"kx_public_key", publicKey.value()}}, true);
  if (!answer) return answer.error();
  // The key is marked published only after the service accepted it, and the store is then saved.
  keys.setKxPublished();
  api.store().save();
  return {};
}

void runKxPublication(ApiClient& api, DeviceKeys& keys, const Clock& clock, const CancelScope* scope) {
  for (int attempt = 0; attempt < kKxPublishAttempts; ++attempt) {
    // A false return from the pause ends the whole loop, not just this attempt.
    if (!clock.sleepFor(kKxPublishPause, scope)) return;
    if (!api.store().isLoggedIn()) continue;
    if (publishKxKey(api, keys)) {
      logf("{}", kKxPublishedLogLine);
      return;
    }
  }
}

}  // namespace kv::api
