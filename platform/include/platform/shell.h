// Handing documents and addresses to the desktop, and last-resort messages.
#pragma once

#include <string>

#include "platform/result.h"

namespace kv::platform {

// Opens `target` with the user's default handler and reports the system's error.
Result<void> openWithShell(const std::string& target);

// Opens `target` with the user's default handler; fire and forget.
void openDetached(const std::string& target);

// Shows a modal message box that needs no application window; returns when closed.
// Does nothing when the system cannot show one.
void showMessageBox(const std::string& title, const std::string& message);

}  // namespace kv::platform
