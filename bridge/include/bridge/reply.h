// The reply envelope: {"ok":true,"data":...} or {"ok":false,"error":"..."}.
#pragma once

#include <nlohmann/json.hpp>
#include <string>

namespace kv::bridge {

struct Reply {
  bool ok = true;
  nlohmann::json data = nlohmann::json::object();
  std::string error;

  static Reply success(nlohmann::json data = nlohmann::json::object()) { return {true, std::move(data), {}}; }
  static Reply failure(std::string message) { return {false, nullptr, std::move(message)}; }
};

// Compact JSON with <, > and & escaped. Empty when the reply cannot be encoded.
std::string encodeReply(const Reply& reply);

}  // namespace kv::bridge
