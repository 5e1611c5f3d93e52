/*
 * Lays out the data folder, its "core" and "update" subfolders, the log and the settings file
 * under a base folder. The base defaults to the roaming application data folder, or to the
 * temporary folder when that is empty. pathsUnder and defaultPaths only compute paths; initPaths
 * and makePathsUnder also create the three folders, ignoring any errors.
 */
#include "store/paths.h"

#include "platform/system.h"

namespace kv {

DataPaths pathsUnder(const std::filesystem::path& base) {
  DataPaths paths;
  paths.dataDir = base / kDataFolderName;
  paths.coreDir = paths.dataDir / "core";
  paths.updateDir = paths.dataDir / "update";
  paths.logPath = paths.dataDir / "client.log";
  paths.storePath = paths.dataDir / "config.json";
  return paths;
}

namespace {

std::filesystem::path defaultBase() {
  std::filesystem::path base = platform::roamingAppDataDir();
  if (base.empty()) base = platform::tempDir();
  return base;
}

}  // namespace

DataPaths defaultPaths() { return pathsUnder(defaultBase()); }

DataPaths initPaths() { return makePathsUnder(defaultBase()); }

DataPaths makePathsUnder(const std::filesystem::path& base) {
  DataPaths paths = pathsUnder(base);
  for (const auto& folder : {paths.dataDir, paths.coreDir, paths.updateDir}) {
    std::error_code ignored;
    std::filesystem::create_directories(folder, ignored);
  }
  return paths;
}

}  // namespace kv
