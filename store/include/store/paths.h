// Where the client keeps everything of its own.
#pragma once

#include <filesystem>

namespace kv {

struct DataPaths {
  std::filesystem::path dataDir;
  std::filesystem::path coreDir;
  std::filesystem::path updateDir;
  std::filesystem::path logPath;
  std::filesystem::path storePath;
};

inline constexpr const char* kDataFolderName = "KelvoraVPN";

// The layout below `base` (the roaming application-data folder); touches nothing.
DataPaths pathsUnder(const std::filesystem::path& base);

// Computes the layout for this user and creates its three folders. Idempotent;
// a folder that cannot be made shows up later as failed file operations.
DataPaths initPaths();

// The process-wide layout, computed by initPaths on first use.
const DataPaths& dataPaths();

}  // namespace kv
