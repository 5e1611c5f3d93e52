// The JSON type every configuration piece is built in.
#pragma once

#include <cstddef>

#include <nlohmann/json.hpp>

namespace kv::coreconfig {

// Members stay in the order the builder adds them, so the text handed to the core reads in
// the same order as the code that made it, which keeps diffs and logs easy to follow.
using Json = nlohmann::ordered_json;

// An empty object with room for `members` members. An object keeps its members in a vector
// under const keys, which the library cannot move, so each time the vector grows it copies
// every member already in it, nested values and all; objects built member by member are
// therefore made with their room first.
inline Json objectWithRoom(std::size_t members) {
  Json object = Json::object();
  object.get_ref<Json::object_t&>().reserve(members);
  return object;
}

}  // namespace kv::coreconfig
