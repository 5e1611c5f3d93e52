#include "coreconfig/dns_section.h"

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

}  // namespace

Json dnsSection(const nodeConfig& node) {
  Json dohServer = Json::object();
  dohServer["address"] = kDohUrl;
  dohServer["domains"] = domainRuleValues(dohDomains());

  Json dns = Json::object();
  dns["servers"] = Json::array();
  dns["servers"].push_back(std::move(dohServer));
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
