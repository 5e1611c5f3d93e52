// The core manager's name for text::trimAsciiSpace; new code calls that directly.
#pragma once

#include <string>
#include <string_view>

#include "text/trim.h"

namespace kv::core {

inline std::string trimmed(std::string_view input) { return std::string(text::trimAsciiSpace(input)); }

}  // namespace kv::core
