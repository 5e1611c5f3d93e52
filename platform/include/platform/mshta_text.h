// The text handed to the Windows HTML-application host for a last-resort message.
// Plain text logic, so it lives here where every build can test it.
#pragma once

#include <string>

namespace kv::platform {

// The one argument that makes `mshta` show `message` in an alert and close again:
// line feeds as \n, carriage returns dropped, ' and \ escaped for a single-quoted
// script string.
std::string mshtaAlertArgument(const std::string& message);

}  // namespace kv::platform
