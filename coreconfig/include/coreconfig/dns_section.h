// The core's own resolver: foreign names over DNS-over-HTTPS, the rest over plain resolvers.
#pragma once

#include <string_view>

#include "coreconfig/json.h"
#include "coreconfig/node_config.h"

namespace kv::coreconfig {

inline constexpr std::string_view kDohUrl = "https://1.1.1.1/dns-query";

Json dnsSection(const nodeConfig& node);

}  // namespace kv::coreconfig
