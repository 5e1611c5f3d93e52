/*
 * Splits text into fields at runs of ASCII whitespace, and joins strings into one bracketed,
 * space-separated list for log lines.
 */
#include "sysnet/text.h"

namespace kv::sysnet {
namespace {

constexpr std::string_view kSpace = " \t\r\n\v\f";

}  // namespace

std::vector<std::string> splitFields(std::string_view text) {
  std::vector<std::string> fields;
  std::size_t at = 0;
  while (true) {
    // An empty or all-blank input returns no fields. For example, "  a\tbc " gives "a" and "bc".
    at = text.find_first_not_of(kSpace, at);
    if (at == std::string_view::npos) break;
    auto end = text.find_first_of(kSpace, at);
    if (end == std::string_view::npos) end = text.size();
    fields.emplace_back(text.substr(at, end - at));
    at = end;
  }
  return fields;
}

std::string listText(const std::vector<std::string>& items) {
  std::string text = "[";
  for (std::size_t i = 0; i < items.size(); ++i) {
    if (i != 0) text += ' ';
    text += items[i];
  }
  // No items give "[]", and "a","b" give "[a b]".
  return text + "]";
}

}  // namespace kv::sysnet
