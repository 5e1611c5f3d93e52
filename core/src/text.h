// Small text helpers shared by the core's sources.
#pragma once

#include <string>
#include <string_view>

namespace kv::core {

// `text` without leading and trailing ASCII white space.
inline std::string trimmed(std::string_view text) {
  const char* blanks = " \t\r\n\v\f";
  auto first = text.find_first_not_of(blanks);
  if (first == std::string_view::npos) return {};
  auto last = text.find_last_not_of(blanks);
  return std::string(text.substr(first, last - first + 1));
}

}  // namespace kv::core
