// Text helpers shared by the builder's pieces.
#pragma once

#include <string_view>

namespace kv::coreconfig {

// Strips Unicode white space (ASCII blanks, NEL, no-break and ideographic spaces and the
// like) from both ends of a UTF-8 text. Node descriptions typed by people carry all of them.
std::string_view trimSpace(std::string_view text);

inline bool isBlank(std::string_view text) { return trimSpace(text).empty(); }

}  // namespace kv::coreconfig
