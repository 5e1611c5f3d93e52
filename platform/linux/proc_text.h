// The texts the kernel gives under /proc, read apart from the files so they can be checked
// with any content.
#pragma once

#include <map>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "platform/routes.h"

namespace kv::platform {

// The IPv4 default routes of a /proc/net/route listing (a header line, then one route a line);
// `addresses` gives each interface's first IPv4 address.
std::vector<DefaultRoute> defaultRoutesFromTable(std::string_view text,
                                                 const std::map<std::string, std::string>& addresses);

// The fields of a /proc/<pid>/stat text after the command name, which may itself hold blanks
// and parentheses; field 3 (state) comes first. Nothing when there is no command name.
std::optional<std::vector<std::string>> statFieldsOf(std::string_view stat);

}  // namespace kv::platform
