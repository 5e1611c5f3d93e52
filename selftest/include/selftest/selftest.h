// The unattended diagnostic run behind "--selftest": it walks the service, the node
// description, the configuration builder, the core pack and the core's own check, then makes
// a real connection for a while or does a quick latency, session-release and update check,
// and leaves one report, "selftest.out", in the data folder.
#pragma once

#include <cstdint>
#include <filesystem>
#include <functional>
#include <optional>
#include <string>
#include <vector>

#include "api/api_client.h"
#include "api/api_error.h"
#include "api/device_keys.h"
#include "api/records.h"
#include "core/core_manager.h"
#include "core/provision.h"
#include "platform/command.h"
#include "platform/result.h"
#include "platform/routes.h"
#include "platform/timing.h"
#include "session/session.h"
#include "store/store.h"

namespace kv::selftest {

inline constexpr const char* kReportFileName = "selftest.out";

// Fixed settings of the configuration the run builds and checks.
inline constexpr int kMetricsPort = 10899;
inline constexpr int kProbePort = 10898;

// Lets the connection's first supervision settle before the exit test.
inline constexpr Milliseconds kSettleWait{4'000};
inline constexpr Milliseconds kKickWatchLimit{45'000};
inline constexpr Milliseconds kKickWatchPeriod{1'000};
// Time the started update gets to download and hand over before the run ends the process.
inline constexpr Milliseconds kUpdateWait{180'000};
inline constexpr std::chrono::seconds kExitTestMaxTime{15};

#ifdef _WIN32
inline constexpr const char* kCurlProgram = "curl.exe";
#else
inline constexpr const char* kCurlProgram = "curl";
#endif

// The self-update as the run needs it.
struct UpdateHooks {
  // The newest version the service offers; none when it offers nothing. Empty: apiCheckVersion.
  std::function<api::ApiResult<std::optional<api::VersionInfo>>()> checkVersion = {};
  // Starts the download and installation in the background. Empty: nothing is started.
  std::function<void(const api::VersionInfo&)> startUpdate = {};
};

// Everything the run touches. Callbacks left empty are the running system's.
struct SelfTestServices {
  Store& store;
  api::ApiClient& api;
  api::DeviceKeys& keys;
  session::Session& session;
  core::CoreManager& core;
  std::filesystem::path dataDir;
  const Clock& clock = realClock();
  // Provisions the core pack; the core executable's path.
  std::function<Result<std::filesystem::path>()> ensureCore = {};
  // The core's configuration check (runCoreTest).
  std::function<platform::CommandOutcome(const std::filesystem::path&, const std::string&)> coreTest = {};
  // Latency through the core manager's probe port in milliseconds; -1 when it failed.
  std::function<std::int64_t()> probe = {};
  // Fetches the probe page through the system's own network ("curl").
  std::function<platform::CommandOutcome()> exitTest = {};
  std::function<std::optional<std::vector<platform::DefaultRoute>>()> defaultRoutes = {};
  std::function<std::filesystem::path()> executablePath = {};
  UpdateHooks update = {};
  // The pack ensureCore provisions when it is empty.
  core::ProvisionSettings corePack = {};
  // The page the latency probe and the exit test fetch when those are empty.
  std::string probeUrl = {};
};

// Runs every step and writes the report once; failures become report lines, never faults.
void runSelfTest(SelfTestServices services);

// Writes `lines` to "selftest.out" in `dataDir`, each followed by a line feed, replacing any
// older report. Failures are ignored: there is nobody to tell.
void writeSelfTest(const std::filesystem::path& dataDir, const std::vector<std::string>& lines);

// Runs the core's check of `config` (given on its standard input) and returns what it printed
// on both outputs, with an error for a non-zero exit or a failed start.
platform::CommandOutcome runCoreTest(const std::filesystem::path& coreExecutable, const std::string& config);

}  // namespace kv::selftest
