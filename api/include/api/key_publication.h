// The device keys kept in the Store, and the publication of this run's kx public key.
#pragma once

#include <chrono>

#include "api/api_client.h"
#include "api/device_keys.h"
#include "platform/timing.h"
#include "store/store.h"

namespace kv::api {

inline constexpr int kKxPublishAttempts = 30;
inline constexpr std::chrono::milliseconds kKxPublishPause{3'000};
inline constexpr const char* kKxPublishedLogLine = "kx 公钥已上报（私钥只在内存中）";

// DeviceKeys' fields in the Store: "sign_key_pkcs8" and "kx_key_pkcs8".
class StoreDeviceKeyStore final : public DeviceKeyStore {
 public:
  explicit StoreDeviceKeyStore(Store& store) : store_(store) {}

  std::string signKeyText() const override;
  void setSignKeyText(const std::string& text) override;
  std::string legacyKxKeyText() const override;
  void clearLegacyKxKeyText() override;
  void save() override;

 private:
  Store& store_;
};

// One "POST /device/kx" with the kx public key; on success raises kxPublished and saves the Store.
ApiResult<void> publishKxKey(ApiClient& api, DeviceKeys& keys);

// The start-up task: up to 30 attempts, each after a 3-second pause, skipped while nobody is signed
// in; ends at the first accepted publication with its log line, silently after the last attempt.
// A cancelled scope ends it at once.
void runKxPublication(ApiClient& api, DeviceKeys& keys, const Clock& clock, const CancelScope* scope = nullptr);

}  // namespace kv::api
