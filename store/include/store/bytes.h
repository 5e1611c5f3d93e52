#pragma once

#include <cstdint>
#include <string>

namespace kv {

// A byte count as a short text: "%.2f GB", "%.1f MB", "%.1f KB" or "%d B".
std::string formatBytes(std::int64_t count);

}  // namespace kv
