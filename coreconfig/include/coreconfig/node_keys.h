// The keys of the node description and the value each takes when the service leaves it out.
#pragma once

#include <cstdint>
#include <string_view>

namespace kv::coreconfig::node_keys {

// Keys are matched by exact text. A missing key, a value of the wrong type or, for text, a blank
// value falls back to the matching default below when the reader passes one.
inline constexpr std::string_view kServer = "server";
inline constexpr std::string_view kPort = "port";
inline constexpr std::string_view kUuid = "uuid";
inline constexpr std::string_view kEncryption = "encryption";
inline constexpr std::string_view kFlow = "flow";
inline constexpr std::string_view kTransport = "transport";
inline constexpr std::string_view kSecurity = "security";
inline constexpr std::string_view kSni = "sni";
inline constexpr std::string_view kHost = "host";
inline constexpr std::string_view kPath = "path";
inline constexpr std::string_view kServiceName = "service_name";
inline constexpr std::string_view kMode = "mode";
inline constexpr std::string_view kAllowInsecure = "allow_insecure";
inline constexpr std::string_view kFingerprint = "fingerprint";
inline constexpr std::string_view kAlpn = "alpn";
inline constexpr std::string_view kRealityPublicKey = "reality_public_key";
inline constexpr std::string_view kRealityShortId = "reality_short_id";
inline constexpr std::string_view kRealitySpiderX = "reality_spider_x";

// The port default is an integer, for nodeInt; the others are texts, for nodeStr. Equal values,
// such as the two "none" and the two "/" defaults, are separate constants, so changing one leaves
// the other as it is.
inline constexpr std::int64_t kDefaultPort = 443;
inline constexpr std::string_view kDefaultEncryption = "none";
inline constexpr std::string_view kDefaultTransport = "tcp";
inline constexpr std::string_view kDefaultSecurity = "none";
inline constexpr std::string_view kDefaultPath = "/";
inline constexpr std::string_view kDefaultXhttpMode = "auto";
inline constexpr std::string_view kDefaultFingerprint = "chrome";
inline constexpr std::string_view kDefaultSpiderX = "/";

}  // namespace kv::coreconfig::node_keys
