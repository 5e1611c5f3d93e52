// The helper runs the core as root with a configuration the desktop user sent. The core's
// configuration may name files it writes or reads and sockets it creates; as root that would
// let a user reach any file of the machine. Such members are refused: the window's own
// configurations never use them.
#pragma once

#include <string_view>

#include "platform/result.h"

namespace kv::tunhelper {

Result<void> checkCoreConfig(std::string_view config);

}  // namespace kv::tunhelper
