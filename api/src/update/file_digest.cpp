#include <cstdio>
#include <string_view>
#include <vector>

#include "api/update.h"
#include "platform/system.h"
#include "text/sha256.h"

namespace kv::api {
namespace {

constexpr std::size_t kReadBytes = 262'144;

}  // namespace

std::string fileSHA256(const std::filesystem::path& path) {
  platform::OwnedFile in(platform::openFile(path, "rb"));
  if (!in) return {};
  text::Sha256 digest;
  std::vector<char> buffer(kReadBytes);
  std::size_t got = 0;
  while ((got = std::fread(buffer.data(), 1, buffer.size(), in.get())) > 0) {
    digest.add(std::string_view(buffer.data(), got));
  }
  // The loop ends at the end of the file or at a read error; only the first is a whole file.
  if (std::ferror(in.get()) != 0) return {};
  return digest.hex();
}

}  // namespace kv::api
