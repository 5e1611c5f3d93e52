// Reading a URL the way the transport reads it.
#pragma once

#include <string>

#include "platform/result.h"

namespace kv::net {

// "host:port" of a URL, the port filled in from the scheme when the URL names none; an IPv6
// host keeps its brackets.
Result<std::string> authorityOf(const std::string& url);

}  // namespace kv::net
