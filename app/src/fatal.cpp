#include "app/fatal.h"

#include <iostream>

#include "platform/shell.h"
#include "store/version.h"

namespace kv::app {

std::string mshtaAlertArgument(const std::string& message) {
  std::string escaped;
  for (char c : message) {
    switch (c) {
      case '\n': escaped += "\\n"; break;
      case '\r': break;
      case '\'': escaped += "\\'"; break;
      case '\\': escaped += "\\\\"; break;
      default: escaped += c;  // multi-byte UTF-8 passes through byte by byte unchanged
    }
  }
  return "javascript:alert('" + escaped + "');close();";
}

void showFatal(const std::string& message) {
  std::cerr << message << '\n' << std::flush;
  platform::showMessageBox(kAppName, message);
}

}  // namespace kv::app
