// Names and values the system hands back (registry strings, adapter names, sysfs and
// os-release fields) often carry stray white space; the platform layer trims them alike.
#pragma once

#include <string>
#include <string_view>

namespace kv::platform {

inline std::string trimBlanks(std::string_view text) {
  constexpr std::string_view kBlanks = " \t\r\n\v\f";
  auto first = text.find_first_not_of(kBlanks);
  if (first == std::string_view::npos) return {};
  auto last = text.find_last_not_of(kBlanks);
  return std::string(text.substr(first, last - first + 1));
}

}  // namespace kv::platform
