/*
 * Encodes each byte as its high and then its low nibble from a lowercase digit table, and decodes
 * digit pairs back, refusing odd lengths and any character outside 0-9 and a-f.
 */
#include "text/hex.h"

#include "byte_view.h"

namespace kv::text {
namespace {

constexpr char kDigits[] = "0123456789abcdef";

int digitValue(char c) {
  if (c >= '0' && c <= '9') return c - '0';
  if (c >= 'a' && c <= 'f') return c - 'a' + 10;
  return -1;
}

}  // namespace

std::string hexEncode(std::span<const std::uint8_t> bytes) {
  std::string hex;
  hex.reserve(bytes.size() * 2);
  for (std::uint8_t b : bytes) {
    hex.push_back(kDigits[b >> 4U]);
    hex.push_back(kDigits[b & 0xFU]);
  }
  return hex;
}

std::string hexEncode(std::string_view bytes) {
  return hexEncode(asBytes(bytes));
}

std::optional<std::string> hexDecode(std::string_view text) {
  if (text.size() % 2 != 0) return std::nullopt;
  std::string bytes;
  bytes.reserve(text.size() / 2);
  for (std::size_t i = 0; i < text.size(); i += 2) {
    const int high = digitValue(text[i]);
    const int low = digitValue(text[i + 1]);
    // One bad digit anywhere, uppercase included, rejects the whole text.
    if (high < 0 || low < 0) return std::nullopt;
    // For "ab": high 10, low 11, (10 << 4) | 11 = 171.
    bytes.push_back(static_cast<char>((high << 4) | low));
  }
  return bytes;
}

}  // namespace kv::text
