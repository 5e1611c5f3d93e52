#include "coreconfig/proxy_outbound.h"

#include <string>

#include "coreconfig/ip_address.h"
#include "coreconfig/node_keys.h"
#include "coreconfig/outbound_interface.h"
#include "coreconfig/tags.h"
#include "security_words.h"

namespace kv::coreconfig {
namespace {

constexpr std::string_view kProtocol = "vless";

Json userEntry(const nodeConfig& node) {
  Json user = {
      {"id", nodeStr(node, node_keys::kUuid, "")},
      {"encryption", nodeStr(node, node_keys::kEncryption, node_keys::kDefaultEncryption)},
  };
  if (std::string flow = nodeStr(node, node_keys::kFlow, ""); !flow.empty()) user["flow"] = flow;
  return user;
}

Json serverEntry(const nodeConfig& node) {
  const std::string address =
      needsDomainAlias(node) ? std::string(kNodeAliasName) : nodeStr(node, node_keys::kServer, "");
  return {
      {"address", address},
      {"port", nodeInt(node, node_keys::kPort, node_keys::kDefaultPort)},
      {"users", Json::array({userEntry(node)})},
  };
}

}  // namespace

bool needsDomainAlias(const nodeConfig& node) {
  return nodeStr(node, node_keys::kSecurity, node_keys::kDefaultSecurity) ==
             security_words::kNone &&
         isPublicIPv4(nodeStr(node, node_keys::kServer, ""));
}

Json proxyOutbound(const nodeConfig& node, const xrayOptions& options) {
  Json stream = streamSettings(node);
  applyOutboundInterface(stream, options);
  return {
      {"tag", tags::kProxy},
      {"protocol", kProtocol},
      {"settings", {{"vnext", Json::array({serverEntry(node)})}}},
      {"streamSettings", std::move(stream)},
      {"mux", {{"enabled", false}}},
  };
}

}  // namespace kv::coreconfig
