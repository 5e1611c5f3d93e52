// Built-in domain lists: bare registrable domains, each covering its sub-domains.
#pragma once

#include <span>
#include <string_view>

namespace kv::coreconfig {

// Well-known foreign services that are both routed through the node in smart split and
// resolved over DNS-over-HTTPS.
std::span<const std::string_view> foreignCoreDomains();

// Further foreign services routed through the node in smart split.
std::span<const std::string_view> foreignExtraDomains();

// Mainland-China services sent direct in smart split.
std::span<const std::string_view> domesticDomains();

// Names the DNS-over-HTTPS server answers: foreignCoreDomains() plus the search company's
// mainland-China API and static-content mirrors.
std::span<const std::string_view> dohDomains();

}  // namespace kv::coreconfig
