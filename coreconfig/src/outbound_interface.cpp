/*
 * Builds the direct ("freedom") outbound and adds the chosen network interface and TCP tuning to
 * another outbound's stream settings. Both paths trim options.iface and use the same keep-alive
 * constants, so sockets on the direct and proxy sides are bound and tuned alike.
 * applyOutboundInterface does nothing when the trimmed name is empty. It also does nothing when
 * the settings are neither an object nor null. Otherwise it keeps the members of any existing
 * sockopt object and overwrites its five own.
 */
#include "coreconfig/outbound_interface.h"

#include <cstddef>
#include <string_view>

#include "coreconfig/tags.h"
#include "text/trim.h"

namespace kv::coreconfig {
namespace {

constexpr std::string_view kDirectProtocol = "freedom";
// The direct side only ever dials IPv4, like the rest of the tunnel.
constexpr std::string_view kDirectDomainStrategy = "UseIPv4";
constexpr int kKeepAliveIdleSeconds = 30;
constexpr int kKeepAliveIntervalSeconds = 15;

}  // namespace

Json directOutbound(const xrayOptions& options) {
  Json sockopt = objectWithRoom(6);
  sockopt["domainStrategy"] = kDirectDomainStrategy;
  sockopt["tcpNoDelay"] = true;
  sockopt["tcpFastOpen"] = true;
  sockopt["tcpKeepAliveIdle"] = kKeepAliveIdleSeconds;
  sockopt["tcpKeepAliveInterval"] = kKeepAliveIntervalSeconds;
  // Trimmed like the proxy side's binding: a name with stray blanks names no interface.
  if (const std::string_view iface = text::trimUnicodeSpace(options.iface); !iface.empty()) {
    sockopt["interface"] = iface;
  }
  Json stream = objectWithRoom(1);
  stream["sockopt"] = std::move(sockopt);

  Json outbound = objectWithRoom(3);
  outbound["tag"] = tags::kDirect;
  outbound["protocol"] = kDirectProtocol;
  outbound["streamSettings"] = std::move(stream);
  return outbound;
}

void applyOutboundInterface(Json& streamSettings, const xrayOptions& options) {
  const std::string_view iface = text::trimUnicodeSpace(options.iface);
  if (iface.empty()) return;
  // Null is let through because indexing a null Json turns it into an object, while indexing an
  // array or a string would throw.
  if (!streamSettings.is_object() && !streamSettings.is_null()) return;

  constexpr std::size_t kOwnMembers = 5;
  Json sockopt = Json::object();
  // A sockopt that is not an object is discarded and replaced by a fresh one.
  if (const auto existing = streamSettings.find("sockopt");
      existing != streamSettings.end() && existing->is_object()) {
    sockopt = std::move(*existing);
  }
  // Room for all five members set below, counted even when some already exist and are only
  // overwritten.
  sockopt.get_ref<Json::object_t&>().reserve(sockopt.size() + kOwnMembers);
  sockopt["interface"] = iface;
  sockopt["tcpFastOpen"] = true;
  sockopt["tcpNoDelay"] = true;
  sockopt["tcpKeepAliveInterval"] = kKeepAliveIntervalSeconds;
  sockopt["tcpKeepAliveIdle"] = kKeepAliveIdleSeconds;
  streamSettings["sockopt"] = std::move(sockopt);
}

}  // namespace kv::coreconfig
