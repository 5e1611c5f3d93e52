/*
 * Turns a failed HTTP answer into an ApiError. Defaults built from the status are replaced by
 * non-empty "error" and "message" strings from a JSON object body.
 */
#include "api/api_error.h"

#include <fmt/format.h>

#include <nlohmann/json.hpp>

namespace kv::api {
namespace {

std::string failedText(int status) { return fmt::format("请求失败（{}）", status); }

}  // namespace

// An empty message falls back to the generic failure text with the status.
std::string ApiError::Error() const { return Message.empty() ? failedText(HTTPCode) : Message; }

ApiError apiErrorFromAnswer(int status, const std::string& body) {
  ApiError error{.Code = fmt::format("HTTP_{}", status), .Message = failedText(status), .HTTPCode = status};
  // A body that fails to parse gives a discarded value instead of an exception, so non-JSON bodies
  // keep the defaults.
  auto parsed = nlohmann::json::parse(body, nullptr, /*allow_exceptions=*/false);
  if (parsed.is_object()) {
    auto code = parsed.find("error");
    if (code != parsed.end() && code->is_string() && !code->get_ref<const std::string&>().empty()) {
      error.Code = code->get<std::string>();
    }
    auto message = parsed.find("message");
    if (message != parsed.end() && message->is_string() && !message->get_ref<const std::string&>().empty()) {
      error.Message = message->get<std::string>();
    }
  }
  constexpr int kTooManyRequests = 429;
  // A 429 overrides any server message, so the rate-limit text is shown.
  if (status == kTooManyRequests) error.Message = kRateLimitedMessage;
  return error;
}

std::string serverMessage(const ApiFailure& failure) { return failure.api ? failure.api->Message : failure.message; }

}  // namespace kv::api
