#include "coreconfig/json_text.h"

#include <array>
#include <charconv>
#include <cstddef>
#include <cstdint>
#include <string_view>

namespace kv::coreconfig {
namespace {

// The whole smart-split document fits, so it is written without growing the buffer.
constexpr std::size_t kExpectedDocumentSize = 8 * 1024;

constexpr std::string_view kReplacementCharacter = "\xEF\xBF\xBD";

// Bytes copied as they are: printable ASCII other than the quote and the backslash. A table,
// because this test runs for every byte of the document.
constexpr std::array<bool, 256> kPlainBytes = [] {
  std::array<bool, 256> plain{};
  for (std::size_t byte = 0x20; byte < 0x80; ++byte) plain[byte] = byte != '"' && byte != '\\';
  return plain;
}();

void appendEscapedAscii(std::string& out, unsigned char byte) {
  constexpr char kHexDigits[] = "0123456789abcdef";
  switch (byte) {
    case '"': out += "\\\""; return;
    case '\\': out += "\\\\"; return;
    case '\b': out += "\\b"; return;
    case '\t': out += "\\t"; return;
    case '\n': out += "\\n"; return;
    case '\f': out += "\\f"; return;
    case '\r': out += "\\r"; return;
    default:
      out += "\\u00";
      out += kHexDigits[byte >> 4U];
      out += kHexDigits[byte & 0x0FU];
  }
}

// The well-formed UTF-8 sequences (no overlong forms, no surrogates, nothing above U+10FFFF):
// how many continuation bytes follow a lead byte, and the range the first of them must be in.
struct LeadByte {
  std::size_t continuations = 0;  // 0: the byte cannot start a sequence
  unsigned char firstLow = 0x80;
  unsigned char firstHigh = 0xBF;
};

LeadByte leadByte(unsigned char byte) {
  if (byte >= 0xC2 && byte <= 0xDF) return {1};
  if (byte == 0xE0) return {2, 0xA0, 0xBF};
  if (byte == 0xED) return {2, 0x80, 0x9F};
  if (byte >= 0xE1 && byte <= 0xEF) return {2};
  if (byte == 0xF0) return {3, 0x90, 0xBF};
  if (byte >= 0xF1 && byte <= 0xF3) return {3};
  if (byte == 0xF4) return {3, 0x80, 0x8F};
  return {};
}

// Copies the sequence that starts with a byte of 0x80 or more and returns the bytes it took.
// A broken sequence becomes one U+FFFD; the byte that broke it is read again as the start of
// the next one, unless it was the lead byte itself.
std::size_t appendNonAscii(std::string& out, std::string_view rest) {
  const LeadByte lead = leadByte(static_cast<unsigned char>(rest[0]));
  if (lead.continuations == 0) {
    out += kReplacementCharacter;
    return 1;
  }
  for (std::size_t i = 1; i <= lead.continuations; ++i) {
    if (i == rest.size()) {
      out += kReplacementCharacter;
      return i;
    }
    const auto byte = static_cast<unsigned char>(rest[i]);
    const unsigned char low = i == 1 ? lead.firstLow : 0x80;
    const unsigned char high = i == 1 ? lead.firstHigh : 0xBF;
    if (byte < low || byte > high) {
      out += kReplacementCharacter;
      return i;
    }
  }
  out.append(rest.substr(0, lead.continuations + 1));
  return lead.continuations + 1;
}

void appendString(std::string& out, std::string_view text) {
  out += '"';
  const char* next = text.data();
  const char* const end = next + text.size();
  while (next != end) {
    const char* plainEnd = next;
    while (plainEnd != end && kPlainBytes[static_cast<unsigned char>(*plainEnd)]) ++plainEnd;
    out.append(next, static_cast<std::size_t>(plainEnd - next));
    next = plainEnd;
    if (next == end) break;
    const auto byte = static_cast<unsigned char>(*next);
    if (byte < 0x80) {
      appendEscapedAscii(out, byte);
      ++next;
    } else {
      next += appendNonAscii(out, std::string_view(next, end));
    }
  }
  out += '"';
}

template <typename Integer>
void appendInteger(std::string& out, Integer value) {
  char digits[24];
  const auto result = std::to_chars(digits, digits + sizeof digits, value);
  out.append(digits, result.ptr);
}

void appendValue(std::string& out, const Json& value) {
  switch (value.type()) {
    case Json::value_t::object: {
      out += '{';
      bool first = true;
      for (const auto& [key, member] : value.get_ref<const Json::object_t&>()) {
        if (!first) out += ',';
        first = false;
        appendString(out, key);
        out += ':';
        appendValue(out, member);
      }
      out += '}';
      return;
    }
    case Json::value_t::array: {
      out += '[';
      bool first = true;
      for (const Json& element : value.get_ref<const Json::array_t&>()) {
        if (!first) out += ',';
        first = false;
        appendValue(out, element);
      }
      out += ']';
      return;
    }
    case Json::value_t::string:
      appendString(out, value.get_ref<const std::string&>());
      return;
    case Json::value_t::boolean:
      out += value.get<bool>() ? "true" : "false";
      return;
    case Json::value_t::null:
      out += "null";
      return;
    case Json::value_t::number_integer:
      appendInteger(out, value.get<std::int64_t>());
      return;
    case Json::value_t::number_unsigned:
      appendInteger(out, value.get<std::uint64_t>());
      return;
    default:
      // Fractions and binary values never occur in a document; their exact form is the
      // library's business.
      out += value.dump(-1, ' ', false, Json::error_handler_t::replace);
  }
}

}  // namespace

std::string compactJsonText(const Json& value) {
  std::string out;
  out.reserve(kExpectedDocumentSize);
  appendValue(out, value);
  return out;
}

}  // namespace kv::coreconfig
