#include <string>
#include <string_view>

#include "coreconfig/node_keys.h"
#include "coreconfig/proxy_outbound.h"
#include "security_words.h"

namespace kv::coreconfig {
namespace {

constexpr std::string_view kWebSocket = "ws";
constexpr std::string_view kGrpc = "grpc";
constexpr std::string_view kHttp2 = "h2";
constexpr std::string_view kHttp = "http";
constexpr std::string_view kXhttp = "xhttp";
constexpr std::string_view kHttpUpgrade = "httpupgrade";

// The core resolves the node alias through its own DNS section before it connects.
constexpr std::string_view kAliasDomainStrategy = "UseIP";

void addSecurityLayer(Json& settings, const nodeConfig& node) {
  const std::string security =
      nodeStr(node, node_keys::kSecurity, node_keys::kDefaultSecurity);
  if (security == security_words::kTls || security == security_words::kXtls) {
    settings["security"] = security_words::kTls;
    settings["tlsSettings"] = tlsSettings(node);
  } else if (security == security_words::kReality) {
    settings["security"] = security_words::kReality;
    settings["realitySettings"] = realitySettings(node);
  } else {
    // Unknown words, including other spellings of the known ones, mean no security layer.
    settings["security"] = security_words::kNone;
  }
}

void addTransportSettings(Json& settings, const nodeConfig& node, std::string_view transport) {
  const std::string path = nodeStr(node, node_keys::kPath, node_keys::kDefaultPath);
  const std::string host = nodeStr(node, node_keys::kHost, "");

  if (transport == kWebSocket) {
    Json ws = {{"path", path}};
    if (!host.empty()) ws["headers"] = {{"Host", host}};
    settings["wsSettings"] = std::move(ws);
  } else if (transport == kGrpc) {
    settings["grpcSettings"] = {{"serviceName", nodeStr(node, node_keys::kServiceName, "")}};
  } else if (transport == kHttp2 || transport == kHttp) {
    Json http = {{"path", path}};
    if (!host.empty()) http["host"] = Json::array({host});
    settings["httpSettings"] = std::move(http);
  } else if (transport == kXhttp) {
    settings["xhttpSettings"] = {
        {"path", path},
        {"host", host},
        {"mode", nodeStr(node, node_keys::kMode, node_keys::kDefaultXhttpMode)},
    };
  } else if (transport == kHttpUpgrade) {
    settings["httpupgradeSettings"] = {{"path", path}, {"host", host}};
  }
  // tcp and words the builder does not know get no settings object; the core sees the
  // word itself in `network` and decides.
}

}  // namespace

Json streamSettings(const nodeConfig& node) {
  const std::string transport =
      nodeStr(node, node_keys::kTransport, node_keys::kDefaultTransport);
  // network, sockopt, security, its settings, the transport's settings
  Json settings = objectWithRoom(5);
  settings["network"] = transport;
  if (needsDomainAlias(node)) settings["sockopt"] = {{"domainStrategy", kAliasDomainStrategy}};
  addSecurityLayer(settings, node);
  addTransportSettings(settings, node, transport);
  return settings;
}

}  // namespace kv::coreconfig
