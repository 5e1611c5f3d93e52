// The JSON type every configuration piece is built in.
#pragma once

#include <nlohmann/json.hpp>

namespace kv::coreconfig {

// Members stay in the order the builder adds them, so the text handed to the core reads in
// the same order as the code that made it, which keeps diffs and logs easy to follow.
using Json = nlohmann::ordered_json;

}  // namespace kv::coreconfig
