// The page as the development host serves it: the embedded document with a
// `nativeCall` that posts each call to the host instead of a window binding.
#pragma once

#include <string>
#include <string_view>

namespace kv::uihost {

inline constexpr std::string_view kTokenHeader = "X-Uihost-Token";
inline constexpr std::string_view kCallPath = "/call";

// Inserts the shim as the first script of the document, so the page's own script finds
// `nativeCall` in place. A `nativeCall` installed earlier (a browser test's stand-in) is kept.
// `token` must be hex digits: it is written into the script as it is.
std::string injectShim(std::string_view page, std::string_view token);

}  // namespace kv::uihost
