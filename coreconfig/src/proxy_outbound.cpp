/*
 * Builds the VLESS proxy outbound from a node: one vnext server with one user, the node's stream
 * settings with the interface binding applied, and mux turned off. needsDomainAlias decides
 * whether the server is addressed by kNodeAliasName instead of its own address, and streamSettings
 * reads the same decision to add its alias socket option.
 */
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
  Json user = objectWithRoom(3);
  user["id"] = nodeStr(node, node_keys::kUuid, "");
  user["encryption"] = nodeStr(node, node_keys::kEncryption, node_keys::kDefaultEncryption);
  // Flow is written only when the node has a non-empty one, so nodes without it get no flow
  // member.
  if (std::string flow = nodeStr(node, node_keys::kFlow, ""); !flow.empty()) {
    user["flow"] = std::move(flow);
  }
  return user;
}

Json serverEntry(const nodeConfig& node) {
  Json server = objectWithRoom(3);
  server["address"] =
      needsDomainAlias(node) ? std::string(kNodeAliasName) : nodeStr(node, node_keys::kServer, "");
  server["port"] = nodeInt(node, node_keys::kPort, node_keys::kDefaultPort);
  server["users"] = Json::array({userEntry(node)});
  return server;
}

}  // namespace

// Example: security "none" with a public IPv4 server gives true. A tls or reality node, or any
// server text that isPublicIPv4 rejects, gives false and keeps the real address.
bool needsDomainAlias(const nodeConfig& node) {
  return nodeStr(node, node_keys::kSecurity, node_keys::kDefaultSecurity) ==
             security_words::kNone &&
         isPublicIPv4(nodeStr(node, node_keys::kServer, ""));
}

Json proxyOutbound(const nodeConfig& node, const xrayOptions& options) {
  Json stream = streamSettings(node);
  applyOutboundInterface(stream, options);
  Json outbound = objectWithRoom(5);
  outbound["tag"] = tags::kProxy;
  outbound["protocol"] = kProtocol;
  Json settings = objectWithRoom(1);
  settings["vnext"] = Json::array({serverEntry(node)});
  outbound["settings"] = std::move(settings);
  outbound["streamSettings"] = std::move(stream);
  outbound["mux"] = {{"enabled", false}};
  return outbound;
}

}  // namespace kv::coreconfig
