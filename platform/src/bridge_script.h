// The page's side of the WebView2 bridge as text: the script that gives the page its
// bound function, the frames each call arrives in and the message each reply leaves
// in. Plain text and logic, so it is tested on every system; only the Windows window
// uses it (WebKitGTK has a reply channel of its own).
#pragma once

#include <cstddef>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

namespace kv::platform::bridge {

// Appends `text` as a JSON string literal. Only the quote, the backslash and control
// bytes are escaped; every other byte, valid UTF-8 or not, is copied as it is.
void appendJsonString(std::string& out, std::string_view text);

// The script that defines window[name] as a promise-returning function: each call is
// posted as four frames (name, call id, method, arguments) and settled by the reply
// carrying its id.
std::string bridgeScript(std::string_view name);

// The page's frames, "<length>:<text>" each with the length in UTF-16 units, so no field
// content can be mistaken for a separator; nothing unless the message is exactly `count`
// well-formed frames.
std::optional<std::vector<std::wstring>> splitFrames(std::wstring_view message, std::size_t count);

// The JSON message that settles call `id` of function `name` with `result`.
std::string replyMessage(std::string_view name, std::string_view id, std::string_view result);

}  // namespace kv::platform::bridge
