// The outbound that carries user traffic through the node: VLESS with its transport,
// security layer and socket options.
#pragma once

#include <string>
#include <string_view>
#include <vector>

#include "coreconfig/json.h"
#include "coreconfig/node_config.h"
#include "coreconfig/xray_options.h"

namespace kv::coreconfig {

// Stands in for a bare public IPv4 node address; the DNS section maps it back.
inline constexpr std::string_view kNodeAliasName = "node.panel.internal";

// True when the node is reached through kNodeAliasName: no security layer and a public IPv4
// address. The DNS section asks the same question so both sides always agree.
bool needsDomainAlias(const nodeConfig& node);

Json proxyOutbound(const nodeConfig& node, const xrayOptions& options);
Json streamSettings(const nodeConfig& node);
Json tlsSettings(const nodeConfig& node);
Json realitySettings(const nodeConfig& node);

// The comma-separated ALPN items, trimmed, blanks dropped, in order; empty when none remain.
std::vector<std::string> alpnList(const nodeConfig& node);

}  // namespace kv::coreconfig
