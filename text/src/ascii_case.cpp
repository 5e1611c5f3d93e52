/*
 * Lowercases a copy, changing only the bytes A to Z and leaving every other byte.
 */
#include "text/ascii_case.h"

namespace kv::text {

std::string toLowerAscii(std::string_view text) {
  std::string lower(text);
  for (char& c : lower) {
    if (c >= 'A' && c <= 'Z') c = static_cast<char>(c - 'A' + 'a');
  }
  return lower;
}

}  // namespace kv::text
