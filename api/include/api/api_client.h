// The one road to the service: identity headers, one fail-over to the fallback base, failed
// answers as ApiError, the reaction to a lost login, and the typed decoding of answers.
#pragma once

#include <chrono>
#include <functional>
#include <mutex>
#include <nlohmann/json.hpp>
#include <optional>
#include <shared_mutex>
#include <string>
#include <string_view>
#include <thread>
#include <vector>

#include "api/api_error.h"
#include "api/http_client.h"
#include "api/records.h"
#include "platform/timing.h"
#include "store/store.h"

namespace kv::api {

inline constexpr std::chrono::milliseconds kApiExchangeTimeout{30'000};
// Lets the bridge answer the call that noticed the lost login before the connection goes down.
inline constexpr std::chrono::milliseconds kAuthLostTeardownDelay{200};

inline constexpr const char* kAuthLostLogLine = "登录态已失效（可能账号在其它设备登录），立即断开连接";

struct ApiConfig {
  std::string primaryBase;
  std::string fallbackBase;
  std::string privateCaPem;
  std::chrono::milliseconds timeout = kApiExchangeTimeout;
  const Clock* clock = &realClock();  // must outlive the client
};

// Ends any connection: (notify the service, reason).
using ShutdownFn = std::function<void(bool, const std::string&)>;

class ApiClient {
 public:
  ApiClient(Store& store, ApiConfig config);
  // Waits for a pending lost-login teardown; one not yet begun is dropped.
  ~ApiClient();
  ApiClient(const ApiClient&) = delete;
  ApiClient& operator=(const ApiClient&) = delete;

  // The session's teardown, installed at start-up; called 200 ms after a lost login.
  void setShutdown(ShutdownFn shutdown);

  std::string apiBaseCurrent() const;
  void apiBaseSwitch(std::string base);

  // The answer's body for a status in 200-299. `auth` sends the stored token and makes a 401
  // count as a lost login.
  ApiResult<std::string> rawRequest(std::string_view method, std::string_view path,
                                    const std::optional<nlohmann::json>& body, bool auth);

  template <class T>
  ApiResult<T> apiJSON(std::string_view method, std::string_view path, const std::optional<nlohmann::json>& body,
                       bool auth) {
    auto raw = rawRequest(method, path, body, auth);
    if (!raw) return raw.error();
    auto record = decodeAnswer<T>(raw.value());
    if (!record) return record.error();
    return std::move(record).value();
  }

  void markAuthKicked();
  // The flag, cleared by the reading.
  bool takeAuthKicked();
  bool authKicked() const;
  // After a successful login.
  void clearAuthKicked();

  Store& store() { return store_; }

 private:
  HttpRequest buildRequest(const std::string& base, std::string_view method, std::string_view path,
                           const std::optional<std::string>& body, bool auth);
  void onUnauthorized();

  Store& store_;
  ApiConfig config_;
  HttpClient http_;

  mutable std::shared_mutex baseMutex_;
  std::string base_;

  mutable std::mutex kickedMutex_;
  bool kicked_ = false;

  std::mutex teardownMutex_;
  ShutdownFn shutdown_;
  CancelScope closing_;
  std::vector<std::thread> teardowns_;
};

}  // namespace kv::api
