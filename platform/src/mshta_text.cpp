#include "platform/mshta_text.h"

namespace kv::platform {

std::string mshtaAlertArgument(const std::string& message) {
  std::string escaped;
  escaped.reserve(message.size());
  for (char c : message) {
    switch (c) {
      case '\n': escaped += "\\n"; break;
      case '\r': break;
      case '\'': escaped += "\\'"; break;
      case '\\': escaped += "\\\\"; break;
      // UTF-8 continuation bytes never equal these ASCII bytes, so multi-byte
      // characters pass through unchanged byte by byte.
      default: escaped += c;
    }
  }
  return "javascript:alert('" + escaped + "');close();";
}

}  // namespace kv::platform
