// JSON text as the client writes it everywhere: standard escaping plus <, > and &
// as \u003c, \u003e and \u0026, so the text is safe to embed in a page.
#pragma once

#include <nlohmann/json.hpp>
#include <string>

namespace kv {

// Compact when `indent` is negative. Invalid UTF-8 becomes U+FFFD instead of failing.
template <class Json>
std::string toJsonText(const Json& value, int indent = -1);

std::string escapeHtmlSensitive(const std::string& text);

template <class Json>
std::string toJsonText(const Json& value, int indent) {
  return escapeHtmlSensitive(value.dump(indent, ' ', false, Json::error_handler_t::replace));
}

}  // namespace kv
