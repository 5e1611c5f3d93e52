// Where each connection entering the core goes, by route mode.
#pragma once

#include <span>
#include <string>
#include <string_view>
#include <vector>

#include "coreconfig/json.h"
#include "coreconfig/xray_options.h"

namespace kv::coreconfig {

Json routingSection(const xrayOptions& options);

// "domain:" + each domain, in order; the form that also matches every sub-domain.
std::vector<std::string> domainRuleValues(std::span<const std::string_view> domains);

}  // namespace kv::coreconfig
