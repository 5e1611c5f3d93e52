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

// The layout below `base` with its three folders created. Idempotent; a folder that
// cannot be made shows up later as failed file operations.
DataPaths makePathsUnder(const std::filesystem::path& base);

// pathsUnder this user's roaming application-data folder (the temporary folder when there
// is none); touches nothing.
DataPaths defaultPaths();

// makePathsUnder this user's roaming application-data folder (the temporary folder
// when there is none).
DataPaths initPaths();

}  // namespace kv
