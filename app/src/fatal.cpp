/*
 * Reports a fatal message on standard error and in a message box that needs no window.
 */
#include "app/fatal.h"

#include <iostream>

#include "platform/shell.h"
#include "store/version.h"

namespace kv::app {

void showFatal(const std::string& message) {
  std::cerr << message << '\n' << std::flush;
  platform::showMessageBox(kAppName, message);
}

}  // namespace kv::app
