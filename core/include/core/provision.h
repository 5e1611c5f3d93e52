// Core pack provisioning: end stale cores, reuse an unpacked pack, or download,
// verify and unpack it, then tell the core manager where the core is.
#pragma once

#include <chrono>
#include <filesystem>
#include <string>
#include <string_view>
#include <vector>

#include "core/core_status.h"
#include "platform/result.h"
#include "platform/timing.h"

namespace kv::core {

class CoreManager;

inline constexpr std::chrono::milliseconds kProgressInterval{300};
inline constexpr std::chrono::milliseconds kStaleCoreSettle{300};
inline constexpr std::chrono::seconds kDownloadConnectTimeout{30};
// A download that receives nothing for this long is given up (no overall limit).
inline constexpr std::chrono::seconds kDownloadStallTimeout{30};
inline constexpr std::size_t kDownloadInitialRoom = 32u * 1024 * 1024;
inline constexpr std::size_t kDownloadPieceBytes = 256u * 1024;
// The most room taken at once for a pack whose length the server announced.
inline constexpr long long kDownloadReserveLimit = 512LL * 1024 * 1024;
inline constexpr std::size_t kVersionFolderDigits = 16;
// The largest file a pack may unpack to; the real ones are a few tens of megabytes.
inline constexpr std::size_t kPackFileMaxBytes = 256u * 1024 * 1024;
inline constexpr std::size_t kUnpackPieceBytes = 64u * 1024;

struct ProvisionSettings {
  std::filesystem::path coreDir;
  std::vector<std::string> urls;  // tried in order
  std::string pinnedSha256;       // 64 hexadecimal digits, either case
  std::string caPem;              // trusted besides the system's roots
  const Clock* clock = &realClock();
  // Where the page reads the progress; none: not shown.
  CoreStatus* status = nullptr;
};

std::filesystem::path versionFolder(const ProvisionSettings& settings);

Result<std::string> downloadCorePackFrom(const std::string& url, const ProvisionSettings& settings);
Result<std::string> downloadCorePack(const ProvisionSettings& settings);
Result<void> extractCorePack(std::string_view archive, const std::filesystem::path& folder, CoreStatus& status);

// Cores of ours still running from `folder` (an earlier run's).
std::vector<int> staleCorePids(const std::filesystem::path& folder);
bool coreReady(const std::filesystem::path& folder);

// The core executable's path. `announceReady` false leaves the status to the caller, which marks
// it ready once the core can actually be started.
Result<std::filesystem::path> ensureCore(const ProvisionSettings& settings, bool announceReady = true);
Result<void> initCorePaths(const ProvisionSettings& settings, CoreManager& manager);

// The start-up task that prepares the core: initCorePaths with its outcome logged.
void runCorePreparation(const ProvisionSettings& settings, CoreManager& manager);

}  // namespace kv::core
