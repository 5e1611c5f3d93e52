// Owner of the proxy core's child process: starts it with a configuration,
// decides when it is ready, keeps its console, reads its counters, stops it.
#pragma once

#include <chrono>
#include <condition_variable>
#include <cstdint>
#include <cstdio>
#include <deque>
#include <filesystem>
#include <memory>
#include <mutex>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

#include "core/core_launcher.h"
#include "platform/child_process.h"
#include "platform/result.h"
#include "platform/timing.h"

namespace kv::core {

inline constexpr std::chrono::seconds kStartDeadline{45};
inline constexpr std::chrono::milliseconds kStartPollInterval{250};
inline constexpr std::chrono::milliseconds kFileModeWipeDelay{400};
inline constexpr std::chrono::milliseconds kMetricsReadyLimit{1500};
inline constexpr std::chrono::milliseconds kCountersLimit{2000};
inline constexpr std::size_t kLogTailEntries = 400;
inline constexpr std::size_t kLogsConsoleLines = 300;
inline constexpr std::size_t kConsoleTailBytes = 400;
inline constexpr int kMessageTailLines = 4;
inline constexpr std::size_t kLastLogEntries = 3;
inline constexpr const char* kNoOutput = "无输出";
// What a start interrupted by Stop answers; it leaves no core behind.
inline constexpr const char* kStartCancelled = "内核启动已取消";

struct TrafficCounters {
  std::int64_t uplink = 0;
  std::int64_t downlink = 0;
};

class CoreManager {
 public:
  // `coreDir` holds the console file and configuration copies; `dataDir` the
  // self-test's files that are wiped with them. `launcher` runs the core's process.
  CoreManager(const Clock& clock, std::filesystem::path coreDir, std::filesystem::path dataDir,
              std::shared_ptr<CoreLauncher> launcher = std::make_shared<LocalCoreLauncher>());
  CoreManager(const CoreManager&) = delete;
  CoreManager& operator=(const CoreManager&) = delete;
  // Stops the core and waits for the manager's own background wipe.
  ~CoreManager();

  void setPaths(std::filesystem::path exePath, std::filesystem::path configPath);
  std::filesystem::path exePath() const;
  // Set by the session before each start; kept across Stop.
  void setPorts(int metricsPort, int probePort);
  int metricsPort() const;
  int probePort() const;

  // A Stop from another thread while this runs ends the start: no core is left running
  // and no other mode is tried; the answer is kStartCancelled.
  Result<void> Start(const std::string& config);
  void Stop();
  bool Running() const;
  int Pid() const;

  std::vector<std::string> Logs() const;
  std::string ConsoleTail(int lines) const;
  std::string lastLog() const;
  void appendLog(std::string_view line);

  std::string metricsURL() const;
  bool metricsReady() const;
  Result<TrafficCounters> readCounters() const;

  void wipeSecrets();

  std::filesystem::path consolePath() const;

  // Held by whoever provisions the core for this manager, so two never unpack at once.
  std::mutex& provisioningMutex() { return provisioningMutex_; }

 private:
  struct FileCloser {
    void operator()(std::FILE* file) const { std::fclose(file); }
  };
  using ConsoleFile = std::unique_ptr<std::FILE, FileCloser>;

  Result<void> startViaPipe(const std::string& config, const std::shared_ptr<CancelScope>& scope);
  Result<void> startViaFile(const std::string& config, const std::shared_ptr<CancelScope>& scope);
  Result<void> waitStarted(bool strict, const CancelScope& scope);
  ConsoleFile openConsole() const;
  bool logSaysStarted() const;
  std::string consoleTailOrLog() const;
  // False (and the child ended) when the start was cancelled meanwhile.
  bool record(std::shared_ptr<CoreChild> child, ConsoleFile console,
              const std::shared_ptr<CancelScope>& scope);
  void wipeLater();
  // Ends the recorded child without touching a start in progress.
  void endChild();
  platform::ChildSpec childSpec(std::vector<std::string> arguments, const ConsoleFile& console) const;

  const Clock& clock_;
  const std::filesystem::path coreDir_;
  const std::filesystem::path dataDir_;
  const std::shared_ptr<CoreLauncher> launcher_;

  mutable std::mutex mu_;
  std::filesystem::path exePath_;
  std::filesystem::path configPath_;
  std::shared_ptr<CoreChild> cmd_;
  ConsoleFile consoleFile_;
  int metricsPort_ = 0;
  int probePort_ = 0;
  std::deque<std::string> logTail_;
  // The start in progress, if any; Stop cancels it.
  std::shared_ptr<CancelScope> startScope_;

  // Background wipes still pending; the destructor waits for them.
  std::mutex tasksMutex_;
  std::condition_variable tasksDone_;
  int pendingTasks_ = 0;
  CancelScope tasksScope_;

  std::mutex provisioningMutex_;
};

// Removes every copy of the core's configuration (it holds the node's secrets in clear) from
// the core folder and its subfolders.
void removeConfigCopies(const std::filesystem::path& coreDir);

// A loopback TCP port free right now; 0 when none could be had.
int freePort();
// Two different loopback TCP ports free right now (each 0 when none could be had).
std::pair<int, int> twoFreePorts();

// CPU seconds the running core has used; false when there is none or it cannot be read.
std::pair<bool, double> coreCPUSeconds(const CoreManager& manager);

// The counters in a metrics answer ("stats" > "outbound" > "proxy" > "uplink"/"downlink");
// zero where the path is missing, an error for text that is not JSON or a counter that is not a
// whole number within 64 bits.
Result<TrafficCounters> countersFromMetrics(std::string_view body);

// Lines of console text with trailing line ends removed, split at "\n".
std::vector<std::string> consoleLines(std::string text);
// Whether console text shows readiness: NUL bytes ignored, letter case ignored.
bool consoleSaysStarted(std::string text);

}  // namespace kv::core
