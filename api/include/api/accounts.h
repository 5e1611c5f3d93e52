// Sign-in, registration, codes, password changes and sign-out, with the Store changes each makes.
#pragma once

#include <cstdint>
#include <nlohmann/json.hpp>
#include <string>

#include "api/api_client.h"
#include "api/api_error.h"
#include "api/device_keys.h"
#include "api/records.h"

namespace kv::api {

// The signed text of a login: "login|<username as given>|<device key>|<unix seconds>".
std::string loginSignedText(const std::string& username, const std::string& deviceKey, std::int64_t unixSeconds);

// The "device" member of login and registration: eight strings.
nlohmann::json devicePayload(const std::string& deviceKey, const std::string& signingPublicKey,
                             const std::string& kxPublicKey);

ApiResult<LoginResult> apiLogin(ApiClient& api, DeviceKeys& keys, const std::string& username,
                                const std::string& password);

ApiResult<void> apiRegister(ApiClient& api, DeviceKeys& keys, const std::string& email, const std::string& code,
                            const std::string& username, const std::string& password);

// The answer's "message" when it is a string, else "". Purposes: "register", "reset".
ApiResult<std::string> apiSendCodePurpose(ApiClient& api, const std::string& email, const std::string& purpose);

// The answer's "username" when it is a string, else "".
ApiResult<std::string> apiResetPassword(ApiClient& api, const std::string& email, const std::string& code,
                                        const std::string& newPassword);

// The three texts go to the service uncompared; the service checks the confirmation.
ApiResult<void> apiChangePassword(ApiClient& api, const std::string& oldPassword, const std::string& newPassword,
                                  const std::string& confirmPassword);

// Tells the service, then forgets the login whatever the service answered.
void apiLogout(ApiClient& api);

}  // namespace kv::api
