#include "coreconfig/dns_section.h"

#include <cstddef>
#include <string_view>

#include "coreconfig/domain_lists.h"
#include "coreconfig/node_keys.h"
#include "coreconfig/proxy_outbound.h"
#include "coreconfig/routing.h"
#include "coreconfig/tunnel.h"

namespace kv::coreconfig {
namespace {

// Only IPv4 is routed through the tunnel, so AAAA answers would only lead nowhere.
constexpr std::string_view kQueryStrategy = "UseIPv4";

// Fixed, and with its list of names the largest part of the section, so it is built once.
const Json& dohServer() {
  static const Json server = [] {
    Json built = Json::object();
    built["address"] = kDohUrl;
    built["domains"] = domainRuleValues(dohDomains());
    return built;
  }();
  return server;
}

}  // namespace

Json dnsSection(const nodeConfig& node) {
  constexpr std::size_t kMostMembers = 4;
  Json dns = objectWithRoom(kMostMembers);
  dns["servers"] = Json::array();
  dns["servers"].push_back(dohServer());
  dns["servers"].push_back(tunnel::kPlainResolverPrimary);
  dns["servers"].push_back(tunnel::kPlainResolverSecondary);
  dns["queryStrategy"] = kQueryStrategy;
  // A foreign name must never be answered by a mainland resolver, even when the encrypted
  // one is slow or fails.
  dns["disableFallbackIfMatch"] = true;
  if (needsDomainAlias(node)) {
    dns["hosts"] = {{kNodeAliasName, nodeStr(node, node_keys::kServer, "")}};
  }
  return dns;
}

}  // namespace kv::coreconfig
