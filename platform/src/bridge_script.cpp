/*
 * Builds the text for both halves of the page bridge. The script posts each call of window[name]
 * as length-prefixed frames, splitFrames takes those frames apart on the native side, and
 * replyMessage builds the JSON that settles one call by its id. appendJsonString quotes the name
 * inside the script and every field of the reply, so both sides escape text the same way.
 */
#include "bridge_script.h"

namespace kv::platform::bridge {

void appendJsonString(std::string& out, std::string_view text) {
  static constexpr char kHex[] = "0123456789abcdef";
  out += '"';
  for (char c : text) {
    auto byte = static_cast<unsigned char>(c);
    if (c == '"' || c == '\\') {
      out += '\\';
      out += c;
    } else if (byte < 0x20) {
      out += "\\u00";
      out += kHex[byte >> 4];
      out += kHex[byte & 0x0f];
    } else {
      out += c;
    }
  }
  out += '"';
}

std::optional<std::vector<std::wstring>> splitFrames(std::wstring_view message, std::size_t count) {
  std::vector<std::wstring> fields;
  std::size_t at = 0;
  while (fields.size() < count) {
    std::size_t colon = message.find(L':', at);
    // Refuses a missing colon, an empty length, and a length of more than nine digits. The
    // nine-digit cap keeps the sum below under 10^9, so it cannot overflow.
    if (colon == std::wstring_view::npos || colon == at || colon - at > 9) return std::nullopt;
    std::size_t length = 0;
    for (std::size_t i = at; i < colon; ++i) {
      if (message[i] < L'0' || message[i] > L'9') return std::nullopt;
      length = length * 10 + static_cast<std::size_t>(message[i] - L'0');
    }
    at = colon + 1;
    // Written as a subtraction so a huge length cannot wrap around. Example: "3:abc2:xy" with
    // count 2 yields "abc" and "xy".
    if (length > message.size() - at) return std::nullopt;
    fields.emplace_back(message.substr(at, length));
    at += length;
  }
  // Text left after the last frame spoils the whole message. Example: "1:a1:b" with count 1 yields
  // nothing.
  if (at != message.size()) return std::nullopt;
  return fields;
}

std::string bridgeScript(std::string_view name) {
  std::string quoted;
  appendJsonString(quoted, name);
  // Ids are a random prefix plus a counter, such as prefix '.1' then '.2'. A reply with another
  // name or an id not pending is ignored, a non-string result settles as '', and JavaScript
  // lengths count UTF-16 units as splitFrames does.
  return "(function () {\n"
         "  var host = window.chrome && window.chrome.webview;\n"
         "  if (!host) return;\n"
         "  var name = " + quoted + ";\n"
         "  var pending = new Map();\n"
         "  var prefix = Math.random().toString(36).slice(2) + '.';\n"
         "  var next = 0;\n"
         "  var frame = function (parts) {\n"
         "    return parts.map(function (part) { return part.length + ':' + part; }).join('');\n"
         "  };\n"
         "  host.addEventListener('message', function (event) {\n"
         "    var reply = event.data;\n"
         "    if (!reply || reply.name !== name || typeof reply.id !== 'string') return;\n"
         "    var settle = pending.get(reply.id);\n"
         "    if (!settle) return;\n"
         "    pending.delete(reply.id);\n"
         "    settle(typeof reply.result === 'string' ? reply.result : '');\n"
         "  });\n"
         "  window[name] = function (method, args) {\n"
         "    return new Promise(function (resolve) {\n"
         "      var id = prefix + (++next);\n"
         "      pending.set(id, resolve);\n"
         "      host.postMessage(frame([name, id, String(method), args === undefined ? '' : String(args)]));\n"
         "    });\n"
         "  };\n"
         "})();\n";
}

std::string replyMessage(std::string_view name, std::string_view id, std::string_view result) {
  std::string json = "{\"name\":";
  appendJsonString(json, name);
  json += ",\"id\":";
  appendJsonString(json, id);
  json += ",\"result\":";
  appendJsonString(json, result);
  json += '}';
  return json;
}

}  // namespace kv::platform::bridge
