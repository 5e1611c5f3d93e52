/*
 * Carries out the account calls: login, register, sending a code, resetting and changing a
 * password, and logout. Login and register first make sure device keys exist, then send a device
 * description built from local system details. Login also signs a text made from the username, the
 * device key and the current Unix seconds. A successful login or register writes the returned
 * token, expiry and username into the store and saves it. Logout asks the service to end the
 * session, then clears and saves the local session whatever the answer was.
 */
#include "api/accounts.h"

#include <fmt/format.h>

#include <chrono>

#include "platform/device_info.h"
#include "store/version.h"

namespace kv::api {
namespace {

// Wall-clock seconds since the Unix epoch. Login signs this value and also sends it as the
// timestamp, so the two always match.
std::int64_t unixSecondsNow() {
  return std::chrono::duration_cast<std::chrono::seconds>(std::chrono::system_clock::now().time_since_epoch())
      .count();
}

// Gives an empty string when the answer is not an object, lacks the key, or holds a non-string
// there. An odd but successful answer therefore yields empty text, not an error.
std::string stringMember(const FreeForm& answer, const char* key) {
  if (!answer.is_object()) return {};
  auto it = answer.find(key);
  return it != answer.end() && it->is_string() ? it->get<std::string>() : std::string();
}

}  // namespace

// The exact text the signing key signs, with the fields joined by `|`. For example, user "ann",
// device key "k1" and time 42 give "login|ann|k1|42".
std::string loginSignedText(const std::string& username, const std::string& deviceKey, std::int64_t unixSeconds) {
  return fmt::format("login|{}|{}|{}", username, deviceKey, unixSeconds);
}

nlohmann::json devicePayload(const std::string& deviceKey, const std::string& signingPublicKey,
                             const std::string& kxPublicKey) {
  auto system = platform::localDeviceDescription();
  return {{"device_key", deviceKey},
          {"signing_public_key", signingPublicKey},
          {"kx_public_key", kxPublicKey},
          {"device_identifier", system.identifier},
          {"android_version", system.versionText},
          {"device_model", system.model},
          {"app_version", kVersionName},
          {"platform", platform::clientPlatformName()}};
}

ApiResult<LoginResult> apiLogin(ApiClient& api, DeviceKeys& keys, const std::string& username,
                                const std::string& password) {
  // Each key step returns its error at once. Nothing is sent unless both public keys could be
  // encoded and the signature made.
  auto pair = keys.ensureDeviceKeys();
  if (!pair) return pair.error();
  auto signingPublic = publicKeyB64(pair.value().sign);
  if (!signingPublic) return signingPublic.error();
  auto kxPublic = publicKeyB64(pair.value().kx);
  if (!kxPublic) return kxPublic.error();

  std::string deviceKey = api.store().deviceKeyValue();
  std::int64_t now = unixSecondsNow();
  auto signature = signPayload(pair.value().sign, loginSignedText(username, deviceKey, now));
  if (!signature) return signature.error();

  nlohmann::json body = {{"username", username},
                         {"password", password},
                         {"timestamp", now},
                         {"signature", signature.value()},
                         {"device", devicePayload(deviceKey, signingPublic.value(), kxPublic.value())}};
  auto result = api.apiJSON<LoginResult>("POST", "/auth/login", body, false);
  if (!result) return result.error();

  // This runs only after the service accepted the login. Token, expiry, username and the
  // must-change flag go into the store in one update and are then saved. Clearing the auth-kicked
  // mark lets a later 401 raise it and schedule a teardown again.
  const LoginResult& login = result.value();
  api.store().update([&](StoreData& data) {
    data.AccessToken = login.AccessToken;
    data.TokenExpires = login.ExpiresAt;
    data.Username = login.User.Username;
    data.MustChangePassword = login.User.MustChangePassword;
  });
  api.store().save();
  api.clearAuthKicked();
  return result;
}

ApiResult<void> apiRegister(ApiClient& api, DeviceKeys& keys, const std::string& email, const std::string& code,
                            const std::string& username, const std::string& password) {
  auto pair = keys.ensureDeviceKeys();
  if (!pair) return pair.error();
  auto kxPublic = publicKeyB64(pair.value().kx);
  if (!kxPublic) return kxPublic.error();

  // The signing key is registered by the first login, which proves possession of it.
  nlohmann::json body = {{"email", email},
                         {"code", code},
                         {"username", username},
                         {"password", password},
                         {"device", devicePayload(api.store().deviceKeyValue(), "", kxPublic.value())}};
  auto result = api.apiJSON<LoginResult>("POST", "/auth/register", body, false);
  if (!result) return result.error();

  // Unlike login, register stores no must-change flag and leaves the auth-kicked mark as it is.
  // The decoded result is dropped after its token is stored.
  const LoginResult& login = result.value();
  api.store().update([&](StoreData& data) {
    data.AccessToken = login.AccessToken;
    data.TokenExpires = login.ExpiresAt;
    data.Username = login.User.Username;
  });
  api.store().save();
  return {};
}

// Sent without auth. Returns the answer's "message" text, or an empty string when it is missing.
ApiResult<std::string> apiSendCodePurpose(ApiClient& api, const std::string& email, const std::string& purpose) {
  auto answer = api.apiJSON<FreeForm>("POST", "/auth/send-code", nlohmann::json{{"email", email}, {"purpose", purpose}},
                                      false);
  if (!answer) return answer.error();
  return stringMember(answer.value(), "message");
}

// Returns the "username" member of the answer, or an empty string when it is missing.
ApiResult<std::string> apiResetPassword(ApiClient& api, const std::string& email, const std::string& code,
                                        const std::string& newPassword) {
  auto answer = api.apiJSON<FreeForm>(
      "POST", "/auth/reset-password", nlohmann::json{{"email", email}, {"code", code}, {"new_password", newPassword}},
      false);
  if (!answer) return answer.error();
  return stringMember(answer.value(), "username");
}

// Sent with auth. Only whether the call succeeded matters; the answer body is discarded.
ApiResult<void> apiChangePassword(ApiClient& api, const std::string& oldPassword, const std::string& newPassword,
                                  const std::string& confirmPassword) {
  auto answer = api.apiJSON<FreeForm>(
      "POST", "/auth/change-password",
      nlohmann::json{{"old_password", oldPassword}, {"new_password", newPassword}, {"confirm_password", confirmPassword}},
      true);
  if (!answer) return answer.error();
  return {};
}

// The logout request's result is discarded. The local session is cleared and saved even when the
// network fails or the service refuses.
void apiLogout(ApiClient& api) {
  (void)api.rawRequest("POST", "/auth/logout", std::nullopt, true);
  api.store().clearSession();
  api.store().save();
}

}  // namespace kv::api
