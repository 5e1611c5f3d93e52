#include "store/json_text.h"

namespace kv {

std::string escapeHtmlSensitive(const std::string& text) {
  // These characters can only occur inside string literals of a JSON text, so a
  // plain replacement cannot change its structure.
  std::string escaped;
  escaped.reserve(text.size());
  for (char c : text) {
    switch (c) {
      case '<': escaped += "\\u003c"; break;
      case '>': escaped += "\\u003e"; break;
      case '&': escaped += "\\u0026"; break;
      default: escaped += c;
    }
  }
  return escaped;
}

}  // namespace kv
