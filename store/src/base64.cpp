/*
 * Converts between bytes and standard base64 text through OpenSSL's block routines: the text is
 * checked strictly before decoding, and the padding bytes OpenSSL leaves in the result are trimmed
 * away afterwards.
 */
#include "store/base64.h"

#include <openssl/evp.h>

namespace kv {

std::string base64Encode(std::string_view bytes) {
  // Every 3 input bytes become 4 characters, rounded up, so 4 bytes take 8 characters.
  std::string text(4 * ((bytes.size() + 2) / 3), '\0');
  int length = EVP_EncodeBlock(reinterpret_cast<unsigned char*>(text.data()),
                               reinterpret_cast<const unsigned char*>(bytes.data()), static_cast<int>(bytes.size()));
  text.resize(static_cast<size_t>(length));
  return text;
}

std::optional<std::string> base64Decode(std::string_view text) {
  if (text.size() % 4 != 0) return std::nullopt;
  for (size_t i = 0; i < text.size(); ++i) {
    char c = text[i];
    bool alphabet = (c >= 'A' && c <= 'Z') || (c >= 'a' && c <= 'z') || (c >= '0' && c <= '9') || c == '+' || c == '/';
    // '=' is accepted only in the last two places, and in the second-to-last only when another '='
    // follows, so "ab=c" and "a===" are both refused.
    bool padding = c == '=' && i + 2 >= text.size() && (i + 1 == text.size() || text[i + 1] == '=');
    if (!alphabet && !padding) return std::nullopt;
  }
  std::string bytes(3 * text.size() / 4, '\0');
  int length = EVP_DecodeBlock(reinterpret_cast<unsigned char*>(bytes.data()),
                               reinterpret_cast<const unsigned char*>(text.data()), static_cast<int>(text.size()));
  if (length < 0) return std::nullopt;
  // EVP_DecodeBlock counts the padding as zero bytes.
  size_t padding = 0;
  if (!text.empty() && text.back() == '=') ++padding;
  if (text.size() > 1 && text[text.size() - 2] == '=') ++padding;
  // For example, "QQ==" makes OpenSSL report 3 bytes, and removing the 2 padding bytes leaves 1.
  bytes.resize(static_cast<size_t>(length) - padding);
  return bytes;
}

}  // namespace kv
