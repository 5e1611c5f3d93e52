#include "core/core_manager.h"

#include <fmt/format.h>

#include <algorithm>
#include <chrono>
#include <cstdint>
#include <nlohmann/json.hpp>
#include <thread>

#include "core/pack.h"
#include "core/process_list.h"
#include "http_get.h"
#include "platform/processes.h"
#include "platform/system.h"
#include "store/files.h"
#include "store/log.h"
#include "text.h"

namespace kv::core {
namespace {

namespace fs = std::filesystem;

std::string readWhole(const fs::path& path) { return readWholeFile(path).bytes; }

std::string joined(auto begin, auto end) {
  std::string text;
  for (auto it = begin; it != end; ++it) {
    if (!text.empty() || it != begin) text += " | ";
    text += *it;
  }
  return text;
}

std::string localClockTime() {
  auto seconds = std::chrono::duration_cast<std::chrono::seconds>(
                     std::chrono::system_clock::now().time_since_epoch())
                     .count();
  std::string stamp = platform::localTimestamp(seconds);  // YYYY-MM-DD HH:MM:SS
  return stamp.size() > 11 ? stamp.substr(11) : stamp;
}

bool lowerNameIsConfig(const std::string& name) {
  std::string lower = lowerAscii(name);
  return lower == kConfigFileName || lower.starts_with(std::string(kConfigFileName) + ".");
}

}  // namespace

std::vector<std::string> consoleLines(std::string text) {
  while (!text.empty() && (text.back() == '\r' || text.back() == '\n')) text.pop_back();
  std::vector<std::string> lines;
  std::size_t start = 0;
  for (;;) {
    auto end = text.find('\n', start);
    lines.push_back(text.substr(start, end == std::string::npos ? std::string::npos : end - start));
    if (end == std::string::npos) break;
    start = end + 1;
  }
  return lines;
}

bool consoleSaysStarted(std::string text) {
  std::erase(text, '\0');
  return lowerAscii(std::move(text)).find(kReadyWord) != std::string::npos;
}

CoreManager::CoreManager(const Clock& clock, fs::path coreDir, fs::path dataDir)
    : clock_(clock), coreDir_(std::move(coreDir)), dataDir_(std::move(dataDir)) {}

CoreManager::~CoreManager() {
  tasksScope_.cancel();
  std::unique_lock lock(tasksMutex_);
  tasksDone_.wait(lock, [this] { return pendingTasks_ == 0; });
  lock.unlock();
  Stop();
}

void CoreManager::setPaths(fs::path exePath, fs::path configPath) {
  std::lock_guard lock(mu_);
  exePath_ = std::move(exePath);
  configPath_ = std::move(configPath);
}

fs::path CoreManager::exePath() const {
  std::lock_guard lock(mu_);
  return exePath_;
}

void CoreManager::setPorts(int metricsPort, int probePort) {
  std::lock_guard lock(mu_);
  metricsPort_ = metricsPort;
  probePort_ = probePort;
}

int CoreManager::metricsPort() const {
  std::lock_guard lock(mu_);
  return metricsPort_;
}

int CoreManager::probePort() const {
  std::lock_guard lock(mu_);
  return probePort_;
}

fs::path CoreManager::consolePath() const { return coreDir_ / kConsoleFileName; }

Result<void> CoreManager::Start(const std::string& config) {
  Stop();
  auto scope = std::make_shared<CancelScope>();
  {
    std::lock_guard lock(mu_);
    startScope_ = scope;
  }
  auto started = startViaPipe(config, scope);
  if (started || scope->cancelled()) return started;
  logf("stdin 方式启动内核失败（{}），回退到临时文件方式", started.error().message);
  return startViaFile(config, scope);
}

platform::ChildSpec CoreManager::childSpec(std::vector<std::string> arguments, bool inputPipe, bool console) const {
  platform::ChildSpec spec;
  spec.executable = exePath();
  spec.arguments = std::move(arguments);
  spec.workingDir = spec.executable.parent_path();
  spec.inputPipe = inputPipe;
  if (console) spec.outputFile = consolePath();
  return spec;
}

CoreManager::ConsoleFile CoreManager::openConsole() const {
  std::error_code ignored;
  fs::create_directories(coreDir_, ignored);
  return ConsoleFile(platform::openFile(consolePath(), "w+"));
}

bool CoreManager::record(std::shared_ptr<platform::ChildProcess> child, ConsoleFile console,
                         const std::shared_ptr<CancelScope>& scope) {
  std::shared_ptr<platform::ChildProcess> replaced;
  bool current = false;
  {
    std::lock_guard lock(mu_);
    // Stop takes the scope away before cancelling it, so either test catches a Stop.
    current = startScope_ == scope && !scope->cancelled();
    if (current) {
      replaced = std::move(cmd_);
      cmd_ = std::move(child);
      consoleFile_ = std::move(console);
    } else {
      replaced = std::move(child);
    }
  }
  // A child from an earlier attempt, or one nobody wants any more, is ended outside the lock.
  if (replaced) replaced->stopTree();
  return current;
}

Result<void> CoreManager::startViaPipe(const std::string& config, const std::shared_ptr<CancelScope>& scope) {
  ConsoleFile console = openConsole();
  auto child = platform::ChildProcess::start(childSpec({"run", "-c", "stdin:"}, true, console != nullptr));
  if (!child) return makeError("内核启动失败：" + child.error().message);
  std::shared_ptr<platform::ChildProcess> process = std::move(child).value();
  platform::ChildInput input = process->takeInput();
  if (!input.isOpen()) {
    process->stopTree();
    return makeError("创建配置管道失败：no pipe");
  }
  if (!record(process, std::move(console), scope)) return makeError(kStartCancelled);
  // Wiped before the core gets its configuration, so clearing the console cannot
  // erase a readiness line the core already printed.
  wipeSecrets();
  std::thread([input = std::move(input), config]() mutable {
    input.writeAll(config);
    input.close();
  }).detach();
  return waitStarted(true, *scope);
}

Result<void> CoreManager::startViaFile(const std::string& config, const std::shared_ptr<CancelScope>& scope) {
  if (scope->cancelled()) return makeError(kStartCancelled);
  fs::path configPath;
  {
    std::lock_guard lock(mu_);
    configPath = configPath_;
  }
  {
    std::error_code ignored;
    fs::create_directories(configPath.parent_path(), ignored);
    fs::remove(configPath, ignored);
    // Readable by the user alone before the secret goes in, and close-on-exec.
    if (auto written = replaceFile(configPath, config); !written) return written;
  }
  ConsoleFile console = openConsole();
  auto child = platform::ChildProcess::start(childSpec({"run", "-c", configPath.string()}, false, console != nullptr));
  if (!child) {
    std::error_code ignored;
    fs::remove(configPath, ignored);
    return makeError("内核启动失败：" + child.error().message);
  }
  const bool recorded = record(std::move(child).value(), std::move(console), scope);
  wipeLater();
  if (!recorded) return makeError(kStartCancelled);
  return waitStarted(false, *scope);
}

void CoreManager::wipeLater() {
  {
    std::lock_guard lock(tasksMutex_);
    ++pendingTasks_;
  }
  std::thread([this] {
    clock_.sleepFor(kFileModeWipeDelay, &tasksScope_);
    wipeSecrets();
    std::lock_guard lock(tasksMutex_);
    --pendingTasks_;
    tasksDone_.notify_all();
  }).detach();
}

Result<void> CoreManager::waitStarted(bool strict, const CancelScope& scope) {
  const SteadyTime deadline = clock_.now() + kStartDeadline;
  while (clock_.now() < deadline) {
    if (scope.cancelled()) return makeError(kStartCancelled);
    if (!Running()) return makeError("内核已退出：" + consoleTailOrLog());
    if (metricsReady() || logSaysStarted()) {
      appendLog("内核已启动");
      wipeSecrets();
      return {};
    }
    clock_.sleepFor(kStartPollInterval, &scope);
  }
  if (scope.cancelled()) return makeError(kStartCancelled);
  if (Running()) {
    if (strict) {
      std::string tail = ConsoleTail(kMessageTailLines);
      // The start itself goes on with the file attempt, so only the child ends here.
      endChild();
      return makeError("内核未在 45 秒内就绪，最近输出：" + tail);
    }
    appendLog("内核启动超时，但进程仍在运行（内核最近输出：" + ConsoleTail(kMessageTailLines) + "）");
    return {};
  }
  return makeError("内核启动失败：" + consoleTailOrLog());
}

bool CoreManager::logSaysStarted() const {
  std::string text = readWhole(consolePath());
  return !text.empty() && consoleSaysStarted(std::move(text));
}

std::string CoreManager::ConsoleTail(int lines) const {
  std::string text = readWhole(consolePath());
  if (text.empty()) return kNoOutput;
  auto all = consoleLines(std::move(text));
  auto keep = std::min<std::size_t>(all.size(), static_cast<std::size_t>(std::max(lines, 0)));
  std::string tail = joined(all.end() - static_cast<std::ptrdiff_t>(keep), all.end());
  if (tail.size() > kConsoleTailBytes) tail.resize(kConsoleTailBytes);
  return tail;
}

std::string CoreManager::lastLog() const {
  std::lock_guard lock(mu_);
  if (logTail_.empty()) return kNoOutput;
  auto keep = std::min(logTail_.size(), kLastLogEntries);
  return joined(logTail_.end() - static_cast<std::ptrdiff_t>(keep), logTail_.end());
}

std::string CoreManager::consoleTailOrLog() const {
  std::string tail = ConsoleTail(kMessageTailLines);
  if (tail.empty() || tail == kNoOutput) return lastLog();
  return tail;
}

void CoreManager::appendLog(std::string_view line) {
  std::string text = trimmed(line);
  if (text.empty()) return;
  {
    std::lock_guard lock(mu_);
    logTail_.push_back(localClockTime() + " " + text);
    while (logTail_.size() > kLogTailEntries) logTail_.pop_front();
  }
  logf("[core] {}", text);
}

std::vector<std::string> CoreManager::Logs() const {
  std::string text = readWhole(consolePath());
  if (text.empty()) {
    std::lock_guard lock(mu_);
    return {logTail_.begin(), logTail_.end()};
  }
  auto lines = consoleLines(std::move(text));
  if (lines.size() > kLogsConsoleLines) lines.erase(lines.begin(), lines.end() - kLogsConsoleLines);
  return lines;
}

void CoreManager::Stop() {
  std::shared_ptr<CancelScope> starting;
  {
    std::lock_guard lock(mu_);
    starting = std::move(startScope_);
  }
  if (starting) starting->cancel();
  endChild();
}

void CoreManager::endChild() {
  std::shared_ptr<platform::ChildProcess> child;
  {
    std::lock_guard lock(mu_);
    child = std::move(cmd_);
    cmd_.reset();
    consoleFile_.reset();
  }
  if (child) child->stopTree();
  {
    std::lock_guard lock(speedMu_);
    speedUp_ = 0;
    speedDown_ = 0;
  }
  std::lock_guard lock(mu_);
  last_ = {};
}

bool CoreManager::Running() const {
  std::shared_ptr<platform::ChildProcess> child;
  {
    std::lock_guard lock(mu_);
    child = cmd_;
  }
  return child && child->running();
}

int CoreManager::Pid() const {
  std::lock_guard lock(mu_);
  return cmd_ ? cmd_->pid() : 0;
}

std::string CoreManager::metricsURL() const {
  int port = metricsPort();
  return port == 0 ? std::string() : fmt::format(kMetricsUrlFormat, port);
}

bool CoreManager::metricsReady() const {
  std::string url = metricsURL();
  if (url.empty()) return false;
  detail::GetOptions options;
  options.overallLimit = kMetricsReadyLimit;
  options.onBody = [](std::string_view, long long) { return true; };
  auto outcome = detail::httpGet(url, options);
  return outcome.transportError.empty() && outcome.status == 200;
}

Result<TrafficCounters> CoreManager::readCounters() const {
  std::string url = metricsURL();
  if (url.empty()) return makeError("内核未启动");
  std::string body;
  detail::GetOptions options;
  options.overallLimit = kCountersLimit;
  options.bodyOfAnyStatus = true;
  options.onBody = [&body](std::string_view piece, long long) {
    body.append(piece);
    return true;
  };
  auto outcome = detail::httpGet(url, options);
  if (!outcome.transportError.empty()) return makeError(outcome.transportError);
  return countersFromMetrics(body);
}

void CoreManager::wipeSecrets() {
  std::error_code ignored;
  fs::path configPath;
  {
    std::lock_guard lock(mu_);
    configPath = configPath_;
    if (consoleFile_) {
      std::fflush(consoleFile_.get());
      fs::resize_file(consolePath(), 0, ignored);
    }
  }
  if (!configPath.empty()) fs::remove(configPath, ignored);
  removeConfigCopies(coreDir_);
  for (const char* name : {"selftest.json", "selftest.out", "selftest-xray.json", "xray-console.log"}) {
    fs::remove(dataDir_ / name, ignored);
  }
}

TrafficCounters CoreManager::lastCounters() const {
  std::lock_guard lock(mu_);
  return last_;
}

void CoreManager::setLastCounters(TrafficCounters counters) {
  std::lock_guard lock(mu_);
  last_ = counters;
}

std::pair<std::int64_t, std::int64_t> CoreManager::speeds() const {
  std::lock_guard lock(speedMu_);
  return {speedUp_, speedDown_};
}

void CoreManager::setSpeeds(std::int64_t up, std::int64_t down) {
  std::lock_guard lock(speedMu_);
  speedUp_ = up;
  speedDown_ = down;
}

void removeConfigCopies(const fs::path& coreDir) {
  std::error_code ignored;
  for (auto it = fs::recursive_directory_iterator(coreDir, ignored); it != fs::recursive_directory_iterator();
       it.increment(ignored)) {
    if (ignored) break;
    if (it->is_regular_file(ignored) && lowerNameIsConfig(it->path().filename().string())) {
      fs::remove(it->path(), ignored);
    }
  }
}

std::pair<bool, double> coreCPUSeconds(const CoreManager& manager) {
  int pid = manager.Pid();
  if (pid == 0) return {false, 0.0};
  auto seconds = platform::processCpuSeconds(pid);
  if (!seconds) return {false, 0.0};
  return {true, *seconds};
}

Result<TrafficCounters> countersFromMetrics(std::string_view body) {
  try {
    auto document = nlohmann::json::parse(body);
    TrafficCounters counters;
    const auto* proxy = &document;
    for (const char* key : {"stats", "outbound", "proxy"}) {
      if (!proxy->is_object() || !proxy->contains(key)) return counters;
      proxy = &(*proxy)[key];
    }
    // Only whole numbers that fit: converting a fraction or a huge number would be undefined.
    for (auto [key, field] : {std::pair{"uplink", &counters.uplink}, std::pair{"downlink", &counters.downlink}}) {
      if (!proxy->is_object() || !proxy->contains(key)) continue;
      const auto& value = proxy->at(key);
      if (value.is_number_integer() && !(value.is_number_unsigned() && value.get<std::uint64_t>() > INT64_MAX)) {
        *field = value.get<std::int64_t>();
      } else {
        return makeError(std::string("metrics: ") + key + " is not a counter");
      }
    }
    return counters;
  } catch (const nlohmann::json::exception& error) {
    return makeError(error.what());
  }
}

}  // namespace kv::core
