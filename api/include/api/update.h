// Self-update: asking the service for a newer build, deciding whether to offer it, downloading and
// verifying it with progress for the page, and handing over to the script that installs it.
#pragma once

#include <chrono>
#include <cstddef>
#include <cstdint>
#include <filesystem>
#include <functional>
#include <mutex>
#include <nlohmann/json.hpp>
#include <optional>
#include <string>

#include "api/api_client.h"
#include "api/api_error.h"
#include "api/http_client.h"
#include "api/records.h"
#include "platform/result.h"
#include "platform/timing.h"
#include "store/store.h"
#include "store/version.h"

namespace kv::api {

// A build is newer than this one from this code on.
inline constexpr std::int64_t kFirstNewerVersionCode = kVersionCode + 1;

inline constexpr std::size_t kDownloadPieceBytes = 262'144;
inline constexpr std::chrono::milliseconds kUpdateProgressStep{200};
inline constexpr std::chrono::milliseconds kInstallStartPause{300};
inline constexpr std::chrono::milliseconds kRestartPause{1'500};

inline constexpr const char* kUpdateTaskLabel = "自动更新";
inline constexpr const char* kUpToDateMessage = "当前已是最新版本";
inline constexpr const char* kDownloadStartMessage = "开始下载…";
inline constexpr const char* kDownloadVerifiedMessage = "下载完成，正在校验…";
inline constexpr const char* kInstallStartedMessage = "已开始安装，程序将自动重启";
inline constexpr const char* kPackageHandedOverMessage = "安装包已校验，已交给系统的软件安装程序，请在其中完成安装";
inline constexpr const char* kRestartingMessage = "正在重启并完成安装…";
inline constexpr const char* kInstallFailedPrefix = "安装失败：";
inline constexpr const char* kEmptyDownloadUrlMessage = "下载地址为空";
inline constexpr const char* kMissingDigestMessage = "安装包缺少校验值，已取消更新";
inline constexpr const char* kDownloadFailedPrefix = "下载失败：";
inline constexpr const char* kDownloadBrokenPrefix = "下载中断：";
inline constexpr const char* kDigestMismatchMessage = "安装包校验失败（SHA-256 不匹配）";
inline constexpr const char* kPartSuffix = ".part";

// GET "/app/version?version_code=62&platform=<this system>" without the token; none for an empty
// or "null" answer.
ApiResult<std::optional<VersionInfo>> apiCheckVersion(ApiClient& api);

// Offered when newer than this build and mandatory, forced, or not the version the user skipped.
bool isOffered(const std::optional<VersionInfo>& version, bool force, std::int64_t ignoredVersion);

// The descriptor to offer, or none.
ApiResult<std::optional<VersionInfo>> checkUpdate(ApiClient& api, Store& store, bool force);

// Lowercase hexadecimal SHA-256 of the file's content; "" when it cannot be opened or read.
std::string fileSHA256(const std::filesystem::path& path);

// What the page's progress dialog shows.
struct UpdateFields {
  bool running = false;
  int percent = 0;
  std::int64_t downloaded = 0;
  std::int64_t total = 0;
  std::string message;
  bool done = false;
  bool failed = false;
  std::string installerPath;  // not shown
};

// The process's one update record; every change and every read under its own lock.
class UpdateState {
 public:
  template <class Change>
  void set(Change&& change) {
    std::lock_guard lock(mutex_);
    change(fields_);
  }

  UpdateFields read() const;

  // "running", "percent", "downloaded", "total", "message", "done", "failed", "downloaded_text",
  // "total_text".
  nlohmann::json snapshot() const;

 private:
  mutable std::mutex mutex_;
  UpdateFields fields_;
};

// The program the hand-over replaces: its process id and executable path.
struct RunningProgram {
  int processId = 0;
  std::filesystem::path executable;
};

using TaskStarter = std::function<void(std::string label, std::function<void()> task)>;

struct UpdaterConfig {
  std::filesystem::path updateDir;
  // Downloads trust what the service's requests trust (besides the system's roots).
  std::string trustedCaPem;
  const Clock* clock = &realClock();  // must outlive the updater
  // Starts a labelled background task whose crash is logged.
  TaskStarter startTask;
  // Ends the connection, releasing the session on the service, then closes the window; the
  // process ends after it and the hand-over script takes over.
  std::function<void()> finishInstall;
  // The program to replace; none: this process.
  std::optional<RunningProgram> runningProgram;
  // Starts the hand-over script detached; empty: the system's way.
  std::function<Result<void>(const std::filesystem::path&)> startScript;
  // Set where the system's package manager installed the program, whose files this process
  // cannot replace: the verified download goes to the system's package installer instead of
  // the hand-over, and the program keeps running.
  std::function<Result<void>(const std::filesystem::path&)> installPackage = {};
};

class Updater {
 public:
  Updater(ApiClient& api, UpdaterConfig config);
  Updater(const Updater&) = delete;
  Updater& operator=(const Updater&) = delete;

  UpdateState& state() { return state_; }
  nlohmann::json snapshot() const { return state_.snapshot(); }

  // Starts the download-and-install task, unless one is running already (then nothing changes).
  void startUpdate(const VersionInfo& version);

  // The path of the verified new executable in the update folder.
  Result<std::filesystem::path> downloadFile(const VersionInfo& version);

  // Writes and starts the hand-over script for `path`.
  Result<void> applyUpdate(const std::filesystem::path& path);

  ApiClient& api() { return api_; }

 private:
  void runUpdate(const VersionInfo& version);

  ApiClient& api_;
  UpdaterConfig config_;
  HttpClient downloads_;
  UpdateState state_;
};

}  // namespace kv::api
