/*
 * Validates a JSON configuration with outbounds, inbounds, routing, dns and metrics sections and
 * collects every problem as a "path: message" text instead of stopping at the first. A Checker
 * holds the problem list and offers accessors that fetch a key of one JSON type, record a missing
 * or mistyped key, and return null or empty so callers skip the checks that depend on it.
 * Outbounds are checked before inbounds, and both before routing, because routing rules are
 * matched against the tags those two passes gather.
 */
#include "config_check.h"

#include <regex>
#include <set>

namespace testcore {
namespace {

using nlohmann::json;

class Checker {
 public:
  std::vector<std::string> problems;

  void fail(const std::string& where, const std::string& what) { problems.push_back(where + ": " + what); }

  // Absence is a problem only when required and is reported at the parent path; a value of the
  // wrong type is reported at where.key; both return null.
  const json* object(const json& parent, const std::string& key, const std::string& where, bool required) {
    if (!parent.contains(key)) {
      if (required) fail(where, "missing \"" + key + "\"");
      return nullptr;
    }
    const json& value = parent.at(key);
    if (!value.is_object()) {
      fail(where + "." + key, "not an object");
      return nullptr;
    }
    return &value;
  }

  const json* list(const json& parent, const std::string& key, const std::string& where, bool required) {
    if (!parent.contains(key)) {
      if (required) fail(where, "missing \"" + key + "\"");
      return nullptr;
    }
    const json& value = parent.at(key);
    if (!value.is_array()) {
      fail(where + "." + key, "not a list");
      return nullptr;
    }
    return &value;
  }

  // Absent and mistyped both return empty, so a caller cannot tell them from an empty text; any
  // required absence is already recorded.
  std::string text(const json& parent, const std::string& key, const std::string& where, bool required) {
    if (!parent.contains(key)) {
      if (required) fail(where, "missing \"" + key + "\"");
      return {};
    }
    if (!parent.at(key).is_string()) {
      fail(where + "." + key, "not a text");
      return {};
    }
    return parent.at(key).get<std::string>();
  }

  // A missing key and a non-integer (443.0 included) are one problem at the parent; otherwise the
  // value must be 1 to 65535 inclusive.
  void port(const json& parent, const std::string& key, const std::string& where) {
    if (!parent.contains(key) || !parent.at(key).is_number_integer()) {
      fail(where, "\"" + key + "\" must be an integer port");
      return;
    }
    auto value = parent.at(key).get<long long>();
    if (value < 1 || value > 65535) fail(where + "." + key, "port out of range");
  }
};

bool isUuid(const std::string& text) {
  // Built once; eight-four-four-four-twelve hex digits in either case, with no braces or
  // surrounding text.
  static const std::regex uuid("^[0-9a-fA-F]{8}-[0-9a-fA-F]{4}-[0-9a-fA-F]{4}-[0-9a-fA-F]{4}-[0-9a-fA-F]{12}$");
  return std::regex_match(text, uuid);
}

void checkInbound(Checker& c, const json& inbound, const std::string& where) {
  // A missing protocol comes back empty and matches no branch below, so only the missing key is
  // reported.
  std::string protocol = c.text(inbound, "protocol", where, true);
  c.text(inbound, "tag", where, false);
  if (protocol == "tun") {
    if (const json* settings = c.object(inbound, "settings", where, true)) {
      // A missing name is reported twice: once as missing and once as empty.
      if (c.text(*settings, "name", where + ".settings", true).empty()) c.fail(where + ".settings.name", "empty");
      if (settings->contains("MTU") && !settings->at("MTU").is_number_integer()) c.fail(where + ".settings.MTU", "not an integer");
      if (settings->contains("userLevel") && !settings->at("userLevel").is_number_integer()) {
        c.fail(where + ".settings.userLevel", "not an integer");
      }
      // These lists are optional, but where present every entry must be a text.
      for (const char* key : {"gateway", "dns", "autoSystemRoutingTable", "autoSystemWfpBlockLeak"}) {
        if (const json* values = c.list(*settings, key, where + ".settings", false)) {
          for (const auto& item : *values) {
            if (!item.is_string()) c.fail(where + ".settings." + key, "holds a non-text entry");
          }
        }
      }
    }
  } else if (protocol == "socks") {
    // The listen address is required but its value is not checked.
    c.text(inbound, "listen", where, true);
    c.port(inbound, "port", where);
    if (const json* settings = c.object(inbound, "settings", where, false)) {
      std::string auth = c.text(*settings, "auth", where + ".settings", false);
      // A missing or empty auth is accepted; any other value besides the two named is refused.
      if (!auth.empty() && auth != "noauth" && auth != "password") c.fail(where + ".settings.auth", "unknown \"" + auth + "\"");
      if (settings->contains("udp") && !settings->at("udp").is_boolean()) c.fail(where + ".settings.udp", "not a boolean");
    }
  } else if (!protocol.empty() && protocol != "dokodemo-door" && protocol != "http") {
    c.fail(where + ".protocol", "unsupported \"" + protocol + "\"");
  }
}

void checkStream(Checker& c, const json& stream, const std::string& where) {
  static const std::set<std::string> networks = {"tcp", "raw", "ws", "grpc", "h2", "http", "xhttp", "httpupgrade", "kcp", "quic"};
  std::string network = c.text(stream, "network", where, false);
  if (!network.empty() && !networks.contains(network)) c.fail(where + ".network", "unknown transport \"" + network + "\"");
  std::string security = c.text(stream, "security", where, false);
  if (security == "tls") {
    // TLS settings are only type-checked, and only when present.
    c.object(stream, "tlsSettings", where, false);
  } else if (security == "reality") {
    // Reality requires its settings object with a non-empty public key; a missing key yields two
    // problems.
    if (const json* reality = c.object(stream, "realitySettings", where, true)) {
      if (c.text(*reality, "publicKey", where + ".realitySettings", true).empty()) {
        c.fail(where + ".realitySettings.publicKey", "empty");
      }
    }
  } else if (!security.empty() && security != "none") {
    c.fail(where + ".security", "unknown \"" + security + "\"");
  }
}

void checkOutbound(Checker& c, const json& outbound, const std::string& where) {
  std::string protocol = c.text(outbound, "protocol", where, true);
  // A missing tag yields both a missing and an empty problem.
  if (c.text(outbound, "tag", where, true).empty()) c.fail(where + ".tag", "empty");
  if (protocol == "vless") {
    const json* settings = c.object(outbound, "settings", where, true);
    // The server list is looked up only when settings is an object.
    const json* vnext = settings ? c.list(*settings, "vnext", where + ".settings", true) : nullptr;
    if (vnext && vnext->empty()) c.fail(where + ".settings.vnext", "empty");
    if (vnext) {
      for (std::size_t i = 0; i < vnext->size(); ++i) {
        std::string server = where + ".settings.vnext[" + std::to_string(i) + "]";
        const json& entry = (*vnext)[i];
        if (!entry.is_object()) {
          c.fail(server, "not an object");
          continue;
        }
        if (c.text(entry, "address", server, true).empty()) c.fail(server + ".address", "empty");
        c.port(entry, "port", server);
        const json* users = c.list(entry, "users", server, true);
        if (users && users->empty()) c.fail(server + ".users", "empty");
        if (users) {
          for (const auto& user : *users) {
            if (!user.is_object()) {
              c.fail(server + ".users", "holds a non-object");
              continue;
            }
            std::string id = c.text(user, "id", server + ".users", true);
            // A missing id comes back empty and also fails the UUID check, giving two problems.
            if (!isUuid(id)) c.fail(server + ".users.id", "not a UUID: \"" + id + "\"");
            std::string encryption = c.text(user, "encryption", server + ".users", false);
            if (!encryption.empty() && encryption != "none") c.fail(server + ".users.encryption", "must be none");
          }
        }
      }
    }
    // Stream settings are checked for this protocol only.
    if (const json* stream = c.object(outbound, "streamSettings", where, false)) checkStream(c, *stream, where + ".streamSettings");
  } else if (protocol.empty() ||
             (protocol != "freedom" && protocol != "blackhole" && protocol != "dns")) {
    // An empty protocol was already reported as missing, so nothing more is added; freedom,
    // blackhole and dns pass with no further checks.
    if (!protocol.empty()) c.fail(where + ".protocol", "unsupported \"" + protocol + "\"");
  }
}

}  // namespace

std::vector<std::string> checkConfig(const json& document) {
  Checker c;
  // Anything but an object yields this one problem and nothing else is checked.
  if (!document.is_object()) {
    c.fail("config", "not a JSON object");
    return c.problems;
  }
  // These sections are only type-checked when present.
  for (const char* key : {"log", "stats", "policy"}) c.object(document, key, "config", false);

  std::set<std::string> outboundTags;
  if (const json* outbounds = c.list(document, "outbounds", "config", true)) {
    if (outbounds->empty()) c.fail("config.outbounds", "empty");
    for (std::size_t i = 0; i < outbounds->size(); ++i) {
      std::string where = "outbounds[" + std::to_string(i) + "]";
      if (!(*outbounds)[i].is_object()) {
        c.fail(where, "not an object");
        continue;
      }
      checkOutbound(c, (*outbounds)[i], where);
      if ((*outbounds)[i].contains("tag") && (*outbounds)[i]["tag"].is_string()) {
        // The first outbound with a tag keeps it and each later one is reported; two empty tags
        // count as a duplicate too.
        if (!outboundTags.insert((*outbounds)[i]["tag"].get<std::string>()).second) c.fail(where + ".tag", "duplicate");
      }
    }
  }
  std::set<std::string> inboundTags;
  // Unlike outbounds, an empty inbound list is not a problem.
  if (const json* inbounds = c.list(document, "inbounds", "config", true)) {
    for (std::size_t i = 0; i < inbounds->size(); ++i) {
      std::string where = "inbounds[" + std::to_string(i) + "]";
      if (!(*inbounds)[i].is_object()) {
        c.fail(where, "not an object");
        continue;
      }
      checkInbound(c, (*inbounds)[i], where);
      if ((*inbounds)[i].contains("tag") && (*inbounds)[i]["tag"].is_string()) {
        // Repeated inbound tags are collected once and not reported.
        inboundTags.insert((*inbounds)[i]["tag"].get<std::string>());
      }
    }
  }
  if (const json* routing = c.object(document, "routing", "config", false)) {
    if (const json* rules = c.list(*routing, "rules", "routing", false)) {
      for (std::size_t i = 0; i < rules->size(); ++i) {
        std::string where = "routing.rules[" + std::to_string(i) + "]";
        const json& rule = (*rules)[i];
        if (!rule.is_object()) {
          c.fail(where, "not an object");
          continue;
        }
        std::string target = c.text(rule, "outboundTag", where, true);
        // Only tags gathered from the outbounds above count, so a rule naming an outbound with a
        // non-text tag is reported.
        if (!target.empty() && !outboundTags.contains(target)) c.fail(where + ".outboundTag", "no outbound \"" + target + "\"");
        if (const json* tags = c.list(rule, "inboundTag", where, false)) {
          for (const auto& tag : *tags) {
            // The short-circuit keeps get from being called on a non-text entry, which would
            // throw.
            if (!tag.is_string() || !inboundTags.contains(tag.get<std::string>())) c.fail(where + ".inboundTag", "names no inbound");
          }
        }
      }
    }
  }
  if (const json* dns = c.object(document, "dns", "config", false)) {
    // The server list is only type-checked.
    c.list(*dns, "servers", "dns", false);
    if (const json* hosts = c.object(*dns, "hosts", "dns", false)) {
      for (const auto& [name, value] : hosts->items()) {
        // Each host may map to one text or a list; the list's entries are not checked.
        if (!value.is_string() && !value.is_array()) c.fail("dns.hosts." + name, "not a text or list");
      }
    }
  }
  if (const json* metrics = c.object(document, "metrics", "config", false)) {
    std::string listen = c.text(*metrics, "listen", "metrics", true);
    auto colon = listen.rfind(':');
    // Only a colon with at least one character after the last one is required: ":9090" passes,
    // "host:" and "host" do not.
    if (colon == std::string::npos || colon + 1 >= listen.size()) c.fail("metrics.listen", "not host:port");
  }
  return c.problems;
}

}  // namespace testcore
