/*
 * Reads a whole file in 4096-byte blocks. It gives nothing if the file cannot be opened or a read
 * fails, and an empty string for an empty file.
 */
#include <array>

#include "platform/system.h"

namespace kv::platform {

std::optional<std::string> readSmallFile(const std::filesystem::path& path) {
  OwnedFile file(openFile(path, "rb"));
  if (!file) return std::nullopt;
  std::string text;
  std::array<char, 4096> buffer{};
  std::size_t got = 0;
  while ((got = std::fread(buffer.data(), 1, buffer.size(), file.get())) > 0) text.append(buffer.data(), got);
  if (std::ferror(file.get()) != 0) return std::nullopt;
  return text;
}

}  // namespace kv::platform
