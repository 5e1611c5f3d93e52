// The complete configuration document the core reads before each start.
#pragma once

#include <string>

#include "coreconfig/json.h"
#include "coreconfig/node_config.h"
#include "coreconfig/xray_options.h"
#include "platform/result.h"

namespace kv::coreconfig {

// The document as a value, for callers that inspect it.
Json xrayConfigDocument(const nodeConfig& node, const xrayOptions& options);

// The document as compact JSON text. Fails only when the document cannot be encoded.
Result<std::string> buildXrayConfig(const nodeConfig& node, const xrayOptions& options);

}  // namespace kv::coreconfig
