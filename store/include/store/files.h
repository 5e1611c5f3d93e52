#pragma once

#include <filesystem>

namespace kv {

// True when `path` exists and is not a folder; false on any error.
bool fileExists(const std::filesystem::path& path);

}  // namespace kv
