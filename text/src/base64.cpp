/*
 * Wraps OpenSSL's block coders: encoding sizes the output for whole four-character groups, while
 * decoding checks length, size and alphabet itself before calling the decoder, then trims the zero
 * bytes it reports for padding.
 */
#include "text/base64.h"

#include <openssl/evp.h>

#include <climits>

#include "byte_view.h"

namespace kv::text {
namespace {

bool isAlphabet(char c) {
  return (c >= 'A' && c <= 'Z') || (c >= 'a' && c <= 'z') || (c >= '0' && c <= '9') || c == '+' || c == '/';
}

}  // namespace

std::string base64Encode(std::span<const std::uint8_t> bytes) {
  // For 4 bytes: 4 * ((4 + 2) / 3) = 8 characters, plus one for the NUL that resize then drops.
  std::string text(4 * ((bytes.size() + 2) / 3) + 1, '\0');  // EVP_EncodeBlock adds a NUL
  const int length =
      EVP_EncodeBlock(asBytes(text.data()), bytes.data(), static_cast<int>(bytes.size()));
  text.resize(static_cast<std::size_t>(length));
  return text;
}

std::string base64Encode(std::string_view bytes) {
  return base64Encode(asBytes(bytes));
}

Base64Decoded base64Decode(std::string_view text) {
  using Kind = Base64Fault::Kind;
  // EVP_DecodeBlock skips white space and miscounts padding, so the form is checked here first.
  if (text.size() % 4 != 0) return {{}, Base64Fault{Kind::Length, 0}};
  if (text.size() > INT_MAX) return {{}, Base64Fault{Kind::TooLong, 0}};
  std::size_t padding = 0;
  // A text ending in "=" is a non-empty multiple of four, so it has at least four characters and
  // text[size - 2] exists.
  if (!text.empty() && text.back() == '=') padding = text[text.size() - 2] == '=' ? 2 : 1;
  for (std::size_t i = 0; i < text.size() - padding; ++i) {
    if (!isAlphabet(text[i])) return {{}, Base64Fault{Kind::Character, i}};
  }
  // Three bytes per four characters, with one byte to spare.
  std::string bytes(text.size() / 4 * 3 + 1, '\0');
  const int decoded = EVP_DecodeBlock(asBytes(bytes.data()), asBytes(text.data()), static_cast<int>(text.size()));
  if (decoded < 0) return {{}, Base64Fault{Kind::Malformed, 0}};
  // EVP_DecodeBlock counts the padding as zero bytes.
  bytes.resize(static_cast<std::size_t>(decoded) - padding);
  return {std::move(bytes), std::nullopt};
}

}  // namespace kv::text
