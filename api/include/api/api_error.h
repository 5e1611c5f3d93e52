// Failures of service calls: a local failure carries only its text; a failed answer of the service
// also carries the service's code, message and HTTP status.
#pragma once

#include <optional>
#include <string>
#include <utility>
#include <variant>

#include "platform/result.h"

namespace kv::api {

inline constexpr const char* kRateLimitedMessage = "操作太频繁，请稍后再试";
inline constexpr const char* kBadAnswerMessage = "服务端返回格式异常";
inline constexpr const char* kNetworkFailedPrefix = "网络连接失败：";

// An answer whose HTTP status lies outside 200-299.
struct ApiError {
  std::string Code;     // the answer's "error", else "HTTP_<status>"
  std::string Message;  // what the user sees
  int HTTPCode = 0;

  // Message, or "请求失败（<status>）" when it is empty.
  std::string Error() const;
};

// Builds the ApiError of a failed answer from its status and body.
ApiError apiErrorFromAnswer(int status, const std::string& body);

struct ApiFailure {
  std::string message;
  std::optional<ApiError> api;  // set when the service answered with a failure status

  ApiFailure(Error error) : message(std::move(error.message)) {}  // NOLINT(google-explicit-constructor): converts on return
  ApiFailure(ApiError error)                                       // NOLINT(google-explicit-constructor): converts on return
      : message(error.Error()), api(std::move(error)) {}

  int httpCode() const { return api ? api->HTTPCode : 0; }
};

// The service's own text for a failed answer, the error's text otherwise.
std::string serverMessage(const ApiFailure& failure);
inline std::string serverMessage(const Error& error) { return error.message; }

template <class T>
class [[nodiscard]] ApiResult {
 public:
  ApiResult(T value) : state_(std::move(value)) {}                   // NOLINT(google-explicit-constructor): converts on return
  ApiResult(ApiFailure failure) : state_(std::move(failure)) {}      // NOLINT(google-explicit-constructor): converts on return
  ApiResult(Error error) : state_(ApiFailure(std::move(error))) {}   // NOLINT(google-explicit-constructor): converts on return
  ApiResult(ApiError error) : state_(ApiFailure(std::move(error))) {}  // NOLINT(google-explicit-constructor): converts on return

  bool ok() const { return std::holds_alternative<T>(state_); }
  explicit operator bool() const { return ok(); }

  T& value() & { return std::get<T>(state_); }
  const T& value() const& { return std::get<T>(state_); }
  T&& value() && { return std::get<T>(std::move(state_)); }
  const ApiFailure& error() const { return std::get<ApiFailure>(state_); }

 private:
  std::variant<T, ApiFailure> state_;
};

template <>
class [[nodiscard]] ApiResult<void> {
 public:
  ApiResult() = default;
  ApiResult(ApiFailure failure) : failure_(std::move(failure)) {}      // NOLINT(google-explicit-constructor): converts on return
  ApiResult(Error error) : failure_(ApiFailure(std::move(error))) {}   // NOLINT(google-explicit-constructor): converts on return
  ApiResult(ApiError error) : failure_(ApiFailure(std::move(error))) {}  // NOLINT(google-explicit-constructor): converts on return

  bool ok() const { return !failure_; }
  explicit operator bool() const { return ok(); }
  const ApiFailure& error() const { return *failure_; }

 private:
  std::optional<ApiFailure> failure_;
};

}  // namespace kv::api
