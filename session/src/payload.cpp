/*
 * Extracts the node description from the service's connect payload as a JSON object. It comes
 * either from a plain config member or from an envelope opened with the device keys, and failures
 * come back as errors.
 */
#include "session/payload.h"

namespace kv::session {
namespace {

constexpr const char* kPlainMode = "plain";

// The member's text when it is a non-empty string.
const std::string* nonEmptyText(const nlohmann::json& payload, const char* key) {
  auto member = payload.find(key);
  if (member == payload.end() || !member->is_string() || member->get_ref<const std::string&>().empty()) {
    return nullptr;
  }
  return &member->get_ref<const std::string&>();
}

}  // namespace

// An object passes as is and a string is parsed as JSON. Anything else, including text that does
// not parse to an object, becomes an empty object rather than an error.
coreconfig::nodeConfig toMap(const nlohmann::json& value) {
  if (value.is_object()) return value;
  if (value.is_string()) {
    auto parsed = nlohmann::json::parse(value.get_ref<const std::string&>(), nullptr, false);
    if (parsed.is_object()) return parsed;
  }
  return nlohmann::json::object();
}

Result<coreconfig::nodeConfig> configFromPayload(const nlohmann::json& payload, api::DeviceKeys& keys) {
  if (!payload.is_object()) return makeError(kNodeConfigMalformed);
  auto mode = payload.find("mode");
  if (mode != payload.end() && mode->is_string() && mode->get_ref<const std::string&>() == kPlainMode) {
    auto config = payload.find("config");
    // A plain config that is present but is neither an object nor object text still succeeds, as
    // an empty object.
    if (config == payload.end()) return makeError(kNodeConfigMissing);
    return toMap(*config);
  }
  const std::string* ephemeral = nonEmptyText(payload, "ephemeral_public_key");
  const std::string* nonce = nonEmptyText(payload, "nonce");
  const std::string* ciphertext = nonEmptyText(payload, "ciphertext");
  if (!ephemeral || !nonce || !ciphertext) return makeError(kNodeConfigMalformed);
  auto plain = keys.openEnvelope(*ephemeral, *nonce, *ciphertext);
  if (!plain) return plain.error();
  auto parsed = nlohmann::json::parse(plain.value(), nullptr, false);
  if (!parsed.is_object()) return makeError(kNodeConfigUnparsable);
  return parsed;
}

}  // namespace kv::session
