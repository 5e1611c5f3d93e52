// Address texts, name lookups and the service's API host.
#pragma once

#include <functional>
#include <string>
#include <string_view>
#include <vector>

#include "platform/result.h"

namespace kv::sysnet {

// Every address the system resolver gives for `host`, in its order: IPv4 dotted, IPv6 in
// the usual compressed form ("::ffff:1.2.3.4" for an IPv4-mapped one). Error text: the resolver's.
Result<std::vector<std::string>> lookupHost(const std::string& host);
using HostLookup = std::function<Result<std::vector<std::string>>(const std::string&)>;

// Four dot-separated base-10 numbers from 0 to 255, after trimming; a leading plus sign
// and leading zeros are accepted, blanks inside are not.
bool isIPv4Literal(std::string_view candidate);

// The IPv4 addresses of `host`; the literal itself when it is one, no lookup made.
// A failed lookup is logged and gives an empty list.
std::vector<std::string> resolveIPv4List(const std::string& host, const HostLookup& lookup = lookupHost);

// The host part of an "scheme://host[:port]/..." address, without IPv6 brackets.
std::string hostOfUrl(std::string_view url);

// The IPv4 addresses (IPv4-mapped IPv6 ones included, in dotted form) of `host`, or the
// host itself when it is an IP address. A failed lookup is logged and gives an empty list.
std::vector<std::string> directIPsOf(const std::string& host, const HostLookup& lookup = lookupHost);

}  // namespace kv::sysnet
