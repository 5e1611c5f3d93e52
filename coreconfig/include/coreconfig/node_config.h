// The node description the service sends, and the only ways the builder reads it.
#pragma once

#include <cstdint>
#include <string>
#include <string_view>
#include <vector>

#include <nlohmann/json.hpp>

#include "coreconfig/json.h"

namespace kv::coreconfig {

// Text keys to JSON values, straight from the decoder. Member order means nothing here.
// Anything that is not an object reads as an empty description.
using nodeConfig = nlohmann::json;

// The key's text with white space trimmed; the fallback (unchanged) when the key is absent,
// not text, or blank.
std::string nodeStr(const nodeConfig& node, std::string_view key, std::string_view fallback);

// Integers as they are, numbers truncated toward zero, texts that are exactly a signed
// decimal integer (no surrounding blanks). Everything else, and any value that does not fit
// in 64 bits, gives the fallback.
std::int64_t nodeInt(const nodeConfig& node, std::string_view key, std::int64_t fallback);

// Only the JSON boolean true is true.
bool nodeBool(const nodeConfig& node, std::string_view key);

// The entries that are not blank, in order and untrimmed; an empty list when none are left.
Json toAnySlice(const std::vector<std::string>& items);

}  // namespace kv::coreconfig
