#include "coreconfig/routing.h"

#include <cstddef>
#include <initializer_list>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

#include "coreconfig/domain_lists.h"
#include "coreconfig/ip_address.h"
#include "coreconfig/node_config.h"
#include "coreconfig/tags.h"
#include "text/trim.h"

namespace kv::coreconfig {
namespace {

// Names that match no domain rule are resolved and matched again by address, so the
// address rules (private ranges, mainland ranges, the API host) also catch them.
constexpr std::string_view kDomainStrategy = "IPIfNonMatch";
constexpr std::string_view kRuleType = "field";
constexpr std::string_view kDomainRulePrefix = "domain:";

constexpr std::string_view kUdp = "udp";
constexpr std::string_view kQuicPort = "443";
constexpr std::string_view kDnsPort = "53";

// The core's own site and address lists, after the built-in domain lists: local names and
// ranges stay local, then foreign sites go through the node and mainland ones direct.
struct GeoRule {
  std::string_view key;
  std::string_view list;
  std::string_view outboundTag;
};

constexpr GeoRule kGeoRules[] = {
    {"domain", "geosite:private", tags::kDirect},
    {"ip", "geoip:private", tags::kDirect},
    {"domain", "geosite:geolocation-!cn", tags::kProxy},
    {"domain", "geosite:cn", tags::kDirect},
    {"ip", "geoip:cn", tags::kDirect},
};

enum class Source { kTun, kProbe, kAnyInbound };

// Each condition is made straight from its value rather than through the library's nested
// initializer lists, which build every member as a two-element array first.
using Conditions = std::initializer_list<std::pair<std::string_view, Json>>;

Json makeRule(Source source, Conditions conditions, std::string_view outboundTag) {
  constexpr std::size_t kTypeInboundAndOutbound = 3;
  Json rule = objectWithRoom(conditions.size() + kTypeInboundAndOutbound);
  rule["type"] = kRuleType;
  if (source == Source::kTun) rule["inboundTag"] = Json::array({tags::kTunInbound});
  if (source == Source::kProbe) rule["inboundTag"] = Json::array({tags::kProbeInbound});
  for (const auto& [key, value] : conditions) rule[std::string(key)] = value;
  rule["outboundTag"] = outboundTag;
  return rule;
}

int effectiveRouteMode(int routeMode) {
  return routeMode >= kRouteModeGlobal && routeMode <= kRouteModeSmartSplit ? routeMode
                                                                            : kRouteModeGlobal;
}

// The API host's addresses as the core will parse them; anything else would make the core
// refuse the whole document.
Json directAddresses(const std::vector<std::string>& directIPs) {
  Json addresses = Json::array();
  for (const std::string& entry : directIPs) {
    const std::string_view trimmed = text::trimUnicodeSpace(entry);
    if (parseIpAddress(trimmed)) addresses.push_back(trimmed);
  }
  return addresses;
}

// These rules depend on nothing but the built-in lists and are the bulk of the document, so
// they are built once.
const Json& smartSplitRules() {
  static const Json rules = [] {
    std::vector<std::string> foreign = domainRuleValues(foreignCoreDomains());
    const std::vector<std::string> extra = domainRuleValues(foreignExtraDomains());
    foreign.insert(foreign.end(), extra.begin(), extra.end());

    Json built = Json::array();
    built.push_back(makeRule(Source::kTun, {{"domain", foreign}}, tags::kProxy));
    built.push_back(
        makeRule(Source::kTun, {{"domain", domainRuleValues(domesticDomains())}}, tags::kDirect));
    for (const GeoRule& geo : kGeoRules) {
      built.push_back(
          makeRule(Source::kTun, {{geo.key, Json::array({geo.list})}}, geo.outboundTag));
    }
    return built;
  }();
  return rules;
}

// The last rule catches all remaining TUN traffic, so the mode's choice is complete.
void addModeTail(Json& rules, const xrayOptions& options) {
  const int mode = effectiveRouteMode(options.RouteMode);
  // A list of blank names would become an empty process condition, which the core reads as
  // "every process"; such a list counts as no programs chosen.
  const Json processes = toAnySlice(options.RouteProcesses);
  const bool chosen = !processes.empty();

  if (mode == kRouteModeChosenViaProxy && chosen) {
    rules.push_back(makeRule(Source::kTun, {{"process", processes}}, tags::kProxy));
    rules.push_back(makeRule(Source::kTun, {}, tags::kDirect));
  } else if (mode == kRouteModeChosenDirect && chosen) {
    rules.push_back(makeRule(Source::kTun, {{"process", processes}}, tags::kDirect));
    rules.push_back(makeRule(Source::kTun, {}, tags::kProxy));
  } else {
    rules.push_back(makeRule(Source::kTun, {}, tags::kProxy));
  }
}

}  // namespace

std::vector<std::string> domainRuleValues(std::span<const std::string_view> domains) {
  std::vector<std::string> values;
  values.reserve(domains.size());
  for (std::string_view domain : domains) {
    values.push_back(std::string(kDomainRulePrefix).append(domain));
  }
  return values;
}

Json routingSection(const xrayOptions& options) {
  constexpr std::size_t kMostRules = 16;
  Json rules = Json::array();
  rules.get_ref<Json::array_t&>().reserve(kMostRules);

  // QUIC from the TUN is refused so that browsers fall back to TCP, which the core sniffs
  // and routes reliably.
  rules.push_back(makeRule(Source::kTun, {{"network", kUdp}, {"port", kQuicPort}}, tags::kBlock));

  if (options.probePort > 0) {
    rules.push_back(makeRule(Source::kProbe, {}, tags::kProxy));
  }

  // The client's and the core's own connections must never loop back into the tunnel,
  // whichever inbound they are seen on. Blank names are left out for the same reason as
  // in the mode tail: an empty process list would send everything direct.
  if (const Json selfNames = toAnySlice(options.selfNames); !selfNames.empty()) {
    rules.push_back(makeRule(Source::kAnyInbound, {{"process", selfNames}}, tags::kDirect));
  }

  if (const Json addresses = directAddresses(options.directIPs); !addresses.empty()) {
    rules.push_back(makeRule(Source::kTun, {{"ip", addresses}}, tags::kDirect));
  }

  rules.push_back(makeRule(Source::kTun, {{"port", kDnsPort}}, tags::kDnsOut));
  rules.push_back(makeRule(Source::kAnyInbound, {{"port", kDnsPort}}, tags::kDirect));

  if (effectiveRouteMode(options.RouteMode) == kRouteModeSmartSplit) {
    for (const Json& rule : smartSplitRules()) rules.push_back(rule);
  }
  addModeTail(rules, options);

  Json routing = objectWithRoom(2);
  routing["domainStrategy"] = kDomainStrategy;
  routing["rules"] = std::move(rules);
  return routing;
}

}  // namespace kv::coreconfig
