// Compact JSON text of a document, written without the JSON library's general serializer.
#pragma once

#include <string>

#include "coreconfig/json.h"

namespace kv::coreconfig {

// Exactly the bytes of value.dump(-1, ' ', false, Json::error_handler_t::replace): no blanks,
// valid UTF-8 kept as it is, control characters escaped, and every broken UTF-8 sequence
// replaced by one U+FFFD where the library would put one.
std::string compactJsonText(const Json& value);

}  // namespace kv::coreconfig
