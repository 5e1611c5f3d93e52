// Paths as UTF-8 text, the form our scripts and messages carry on every system.
#pragma once

#include <filesystem>
#include <string>

namespace kv::api {

inline std::string utf8Path(const std::filesystem::path& path) {
  const std::u8string text = path.u8string();
  // NOLINTNEXTLINE(cppcoreguidelines-pro-type-reinterpret-cast): char8_t and char may alias
  return {reinterpret_cast<const char*>(text.data()), text.size()};
}

}  // namespace kv::api
