// Turning the service's connect payload into the node description the configuration
// builder reads: either plain, or sealed to this run's kx key.
#pragma once

#include <nlohmann/json.hpp>

#include "api/device_keys.h"
#include "coreconfig/node_config.h"
#include "platform/result.h"

namespace kv::session {

inline constexpr const char* kNodeConfigMissing = "节点配置缺失";
inline constexpr const char* kNodeConfigMalformed = "节点配置格式异常";
inline constexpr const char* kNodeConfigUnparsable = "节点配置解析失败";

// An object stays as it is; a string holding a JSON object is parsed; anything else is an
// empty description.
coreconfig::nodeConfig toMap(const nlohmann::json& value);

// `keys` opens sealed payloads; plain payloads never touch it.
Result<coreconfig::nodeConfig> configFromPayload(const nlohmann::json& payload, api::DeviceKeys& keys);

}  // namespace kv::session
