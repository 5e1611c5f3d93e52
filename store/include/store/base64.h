#pragma once

#include <optional>
#include <string>
#include <string_view>

namespace kv {

// Standard alphabet with padding, no line breaks.
std::string base64Encode(std::string_view bytes);
// Strict: nothing but the standard alphabet and correct padding is accepted.
std::optional<std::string> base64Decode(std::string_view text);

}  // namespace kv
