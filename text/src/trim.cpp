/*
 * Trims ASCII and JSON blanks by finding the first and last byte outside a fixed set, and trims
 * Unicode blanks by taking one UTF-8 sequence at a time from each end, decoding it and stopping at
 * the first that is not white space. At the front a sequence is the lead byte plus the
 * continuation bytes after it; at the back it is the continuation bytes at the end plus one byte
 * before them, at most four bytes either way.
 */
#include "text/trim.h"

#include <cstddef>

namespace kv::text {
namespace {

std::string_view trimSet(std::string_view text, std::string_view set) {
  const auto first = text.find_first_not_of(set);
  // An empty or all-blank text yields an empty view.
  if (first == std::string_view::npos) return {};
  return text.substr(first, text.find_last_not_of(set) - first + 1);
}

bool isSpaceCodePoint(char32_t c) {
  switch (c) {
    case U'\t': case U'\n': case U'\v': case U'\f': case U'\r': case U' ':
    case 0x85: case 0xA0: case 0x1680:
    case 0x2028: case 0x2029: case 0x202F: case 0x205F: case 0x3000:
      return true;
    default:
      return c >= 0x2000 && c <= 0x200A;
  }
}

bool isContinuation(unsigned char byte) { return (byte & 0xC0U) == 0x80U; }

// The code point encoded in `sequence`, which must be exactly one well-formed UTF-8
// sequence; anything else yields a value that is not white space.
char32_t decodeOne(std::string_view sequence) {
  constexpr char32_t kNotSpace = 0xFFFFFFFF;
  const auto lead = static_cast<unsigned char>(sequence.front());
  std::size_t length = 0;
  char32_t value = 0;
  if (lead < 0x80U) {
    length = 1;
    value = lead;
  } else if ((lead & 0xE0U) == 0xC0U) {
    length = 2;
    value = lead & 0x1FU;
  } else if ((lead & 0xF0U) == 0xE0U) {
    length = 3;
    value = lead & 0x0FU;
  } else {
    // Four-byte leads, stray continuation bytes and invalid lead bytes all end here.
    return kNotSpace;  // no white space needs four bytes
  }
  // A sequence cut short or too long for its lead, such as a lone 0xE3, is not white space.
  if (sequence.size() != length) return kNotSpace;
  for (std::size_t i = 1; i < length; ++i) {
    const auto byte = static_cast<unsigned char>(sequence[i]);
    if (!isContinuation(byte)) return kNotSpace;
    // For E3 80 80: 0x03, then (0x03 << 6) | 0 = 0xC0, then (0xC0 << 6) | 0 = 0x3000, an
    // ideographic space.
    value = (value << 6U) | (byte & 0x3FU);
  }
  return value;
}

std::size_t leadingSequenceLength(std::string_view text) {
  std::size_t length = 1;
  while (length < text.size() && length < 4 && isContinuation(static_cast<unsigned char>(text[length]))) {
    ++length;
  }
  return length;
}

std::size_t trailingSequenceLength(std::string_view text) {
  std::size_t length = 1;
  while (length < text.size() && length < 4 &&
         isContinuation(static_cast<unsigned char>(text[text.size() - length]))) {
    ++length;
  }
  return length;
}

}  // namespace

std::string_view trimAsciiSpace(std::string_view text) { return trimSet(text, " \t\n\v\f\r"); }

std::string_view trimJsonSpace(std::string_view text) { return trimSet(text, " \t\n\r"); }

std::string_view trimUnicodeSpace(std::string_view text) {
  while (!text.empty()) {
    const std::size_t length = leadingSequenceLength(text);
    if (!isSpaceCodePoint(decodeOne(text.substr(0, length)))) break;
    text.remove_prefix(length);
  }
  while (!text.empty()) {
    const std::size_t length = trailingSequenceLength(text);
    // A text ending in E3 80 80 gives a trailing length of 3, so the whole sequence is decoded and
    // removed together.
    if (!isSpaceCodePoint(decodeOne(text.substr(text.size() - length)))) break;
    text.remove_suffix(length);
  }
  return text;
}

}  // namespace kv::text
