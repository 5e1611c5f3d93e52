// Small text helpers shared by the network code and its log lines.
#pragma once

#include <string>
#include <string_view>
#include <vector>

namespace kv::sysnet {

// Splits at runs of white space; no empty fields.
std::vector<std::string> splitFields(std::string_view text);
// A list as the log shows it: items separated by blanks inside square brackets.
std::string listText(const std::vector<std::string>& items);

}  // namespace kv::sysnet
