#include "coreconfig/document.h"

#include <cstddef>
#include <exception>
#include <string>
#include <string_view>

#include "coreconfig/dns_section.h"
#include "coreconfig/json_text.h"
#include "coreconfig/outbound_interface.h"
#include "coreconfig/proxy_outbound.h"
#include "coreconfig/routing.h"
#include "coreconfig/tags.h"
#include "coreconfig/tunnel.h"

namespace kv::coreconfig {
namespace {

constexpr std::string_view kLogLevel = "warning";
constexpr std::string_view kAccessLog = "none";

// Seconds, as the core reads them.
constexpr int kHandshakeSeconds = 4;
constexpr int kConnIdleSeconds = 300;
constexpr int kUplinkOnlySeconds = 1;
constexpr int kDownlinkOnlySeconds = 1;
// Level 0 serves inbounds that name no level, such as the probe inbound.
constexpr std::string_view kDefaultLevel = "0";

// The leak kinds, by the core's names, that a strict start asks it to block with filters.
constexpr std::string_view kLeakDns = "dns";
constexpr std::string_view kLeakMisconfiguredTun = "misconfigtun";

constexpr std::string_view kSniffHttp = "http";
constexpr std::string_view kSniffTls = "tls";
constexpr std::string_view kSniffQuic = "quic";

constexpr std::string_view kIPv4DefaultRoute = "0.0.0.0/0";

constexpr std::string_view kTunProtocol = "tun";
constexpr std::string_view kSocksProtocol = "socks";
constexpr std::string_view kSocksNoAuth = "noauth";
constexpr std::string_view kBlackholeProtocol = "blackhole";
// Blocked HTTP requests get a 403 answer instead of a silent hang.
constexpr std::string_view kBlockResponseType = "http";
constexpr std::string_view kDnsProtocol = "dns";

// The fixed sections are built once: the document is made before every core start.
const Json& policySection() {
  static const Json policy = [] {
    const Json level = {
        {"handshake", kHandshakeSeconds},
        {"connIdle", kConnIdleSeconds},
        {"uplinkOnly", kUplinkOnlySeconds},
        {"downlinkOnly", kDownlinkOnlySeconds},
    };
    Json levels = Json::object();
    levels[std::string(kDefaultLevel)] = level;
    levels[std::to_string(tunnel::kUserLevel)] = level;
    return Json{
        {"levels", std::move(levels)},
        // Per-outbound byte counters, which the metrics endpoint reports.
        {"system", {{"statsOutboundUplink", true}, {"statsOutboundDownlink", true}}},
    };
  }();
  return policy;
}

const Json& logSection() {
  static const Json log = {{"loglevel", kLogLevel}, {"access", kAccessLog}};
  return log;
}

Json tunInbound(const xrayOptions& options) {
  constexpr std::size_t kMostSettings = 8;
  Json settings = objectWithRoom(kMostSettings);
  settings["name"] = tunnel::kAdapterName;
  settings["desc"] = tunnel::kAdapterDescription;
  settings["MTU"] = tunnel::kMtu;
  settings["userLevel"] = tunnel::kUserLevel;
  settings["gateway"] = Json::array({tunnel::kAdapterCidr});
  settings["dns"] = Json::array({tunnel::kDohResolver});
  // The core installs the IPv4 default route through the adapter itself.
  settings["autoSystemRoutingTable"] = Json::array({kIPv4DefaultRoute});
  if (options.strict) {
    settings["autoSystemWfpBlockLeak"] = Json::array({kLeakDns, kLeakMisconfiguredTun});
  }

  Json inbound = objectWithRoom(4);
  inbound["tag"] = tags::kTunInbound;
  inbound["protocol"] = kTunProtocol;
  inbound["settings"] = std::move(settings);
  // TUN traffic arrives by address; sniffing recovers the name so the domain rules apply,
  // and with routeOnly off the name also becomes the destination the node resolves.
  inbound["sniffing"] = {
      {"enabled", true},
      {"destOverride", Json::array({kSniffHttp, kSniffTls, kSniffQuic})},
      {"routeOnly", false},
  };
  return inbound;
}

Json probeInbound(int probePort) {
  Json settings = objectWithRoom(2);
  settings["auth"] = kSocksNoAuth;
  settings["udp"] = false;

  Json inbound = objectWithRoom(5);
  inbound["tag"] = tags::kProbeInbound;
  inbound["listen"] = tunnel::kLoopbackAddress;
  inbound["port"] = probePort;
  inbound["protocol"] = kSocksProtocol;
  inbound["settings"] = std::move(settings);
  return inbound;
}

const Json& blockOutbound() {
  static const Json outbound = {
      {"tag", tags::kBlock},
      {"protocol", kBlackholeProtocol},
      {"settings", {{"response", {{"type", kBlockResponseType}}}}},
  };
  return outbound;
}

const Json& dnsOutbound() {
  static const Json outbound = {{"tag", tags::kDnsOut}, {"protocol", kDnsProtocol}};
  return outbound;
}

std::string metricsListen(int metricsPort) {
  return std::string(tunnel::kLoopbackAddress) + ":" + std::to_string(metricsPort);
}

}  // namespace

Json xrayConfigDocument(const nodeConfig& node, const xrayOptions& options) {
  Json inbounds = Json::array({tunInbound(options)});
  if (options.probePort > 0) inbounds.push_back(probeInbound(options.probePort));

  constexpr std::size_t kMostSections = 8;
  Json document = objectWithRoom(kMostSections);
  document["log"] = logSection();
  document["stats"] = Json::object();  // switches the core's traffic counters on
  document["policy"] = policySection();
  document["inbounds"] = std::move(inbounds);
  document["outbounds"] = Json::array({
      proxyOutbound(node, options),
      directOutbound(options),
      blockOutbound(),
      dnsOutbound(),
  });
  document["routing"] = routingSection(options);
  document["dns"] = dnsSection(node);
  if (options.metricsPort > 0) {
    document["metrics"] = {{"listen", metricsListen(options.metricsPort)}};
  }
  return document;
}

Result<std::string> buildXrayConfig(const nodeConfig& node, const xrayOptions& options) {
  try {
    // Names from the process list or the system may hold bytes that are not UTF-8; they are
    // replaced rather than failing the whole start over one unmatched name.
    return compactJsonText(xrayConfigDocument(node, options));
  } catch (const std::exception& error) {
    return makeError(error.what());
  }
}

}  // namespace kv::coreconfig
