/*
 * Turns a node's fields into the TLS and REALITY settings objects used by the stream settings.
 * Both use serverName, which prefers the SNI and falls back to the Host header, and leave the name
 * out when both are empty. Both also share the same fingerprint default. alpnList splits the
 * comma-joined ALPN text for the TLS side.
 */
#include <string>
#include <string_view>
#include <vector>

#include "coreconfig/node_keys.h"
#include "coreconfig/proxy_outbound.h"
#include "text/trim.h"

namespace kv::coreconfig {
namespace {

constexpr char kAlpnSeparator = ',';

// The name the node's certificate or REALITY target answers to; the Host header doubles as
// it when the service gives no separate SNI.
std::string serverName(const nodeConfig& node) {
  return nodeStr(node, node_keys::kSni, nodeStr(node, node_keys::kHost, ""));
}

}  // namespace

std::vector<std::string> alpnList(const nodeConfig& node) {
  const std::string joined = nodeStr(node, node_keys::kAlpn, "");
  std::vector<std::string> items;
  std::string_view rest = joined;
  // Example: " h2, ,http/1.1 " yields ["h2", "http/1.1"]. Each piece is trimmed, blank pieces are
  // dropped, and the loop stops after the piece that follows the last comma. An empty text yields
  // an empty list.
  while (true) {
    const std::size_t comma = rest.find(kAlpnSeparator);
    const std::string_view item = text::trimUnicodeSpace(rest.substr(0, comma));
    if (!item.empty()) items.emplace_back(item);
    if (comma == std::string_view::npos) break;
    rest.remove_prefix(comma + 1);
  }
  return items;
}

Json tlsSettings(const nodeConfig& node) {
  Json settings = objectWithRoom(4);
  if (std::string name = serverName(node); !name.empty()) settings["serverName"] = name;
  settings["allowInsecure"] = nodeBool(node, node_keys::kAllowInsecure);
  settings["fingerprint"] = nodeStr(node, node_keys::kFingerprint, node_keys::kDefaultFingerprint);
  // An empty list leaves alpn out entirely instead of writing an empty array.
  if (std::vector<std::string> alpn = alpnList(node); !alpn.empty()) settings["alpn"] = alpn;
  return settings;
}

Json realitySettings(const nodeConfig& node) {
  Json settings = objectWithRoom(5);
  settings["publicKey"] = nodeStr(node, node_keys::kRealityPublicKey, "");
  settings["shortId"] = nodeStr(node, node_keys::kRealityShortId, "");
  settings["spiderX"] = nodeStr(node, node_keys::kRealitySpiderX, node_keys::kDefaultSpiderX);
  if (std::string name = serverName(node); !name.empty()) settings["serverName"] = name;
  settings["fingerprint"] = nodeStr(node, node_keys::kFingerprint, node_keys::kDefaultFingerprint);
  return settings;
}

}  // namespace kv::coreconfig
