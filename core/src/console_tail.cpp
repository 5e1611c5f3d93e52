// The core's console as the rest of the client sees it: the readiness check, the short
// tail quoted in start failures, the lines the logs view shows, and the manager's own
// log lines for when the console says nothing.
#include "core/core_manager.h"

#include <algorithm>
#include <chrono>

#include "core/pack.h"
#include "core/process_list.h"
#include "platform/system.h"
#include "store/files.h"
#include "store/log.h"
#include "text/ascii_case.h"
#include "text/trim.h"

namespace kv::core {
namespace {

namespace fs = std::filesystem;

// Callers treat empty text as "no console output".
std::string readWhole(const fs::path& path) { return readWholeFile(path).bytes; }

// Puts " | " before every element but the first, so ["a","b"] gives "a | b".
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
  // A stamp "YYYY-MM-DD HH:MM:SS" has its 11-character date part cut, leaving "HH:MM:SS". Shorter
  // stamps are kept whole.
  return stamp.size() > 11 ? stamp.substr(11) : stamp;
}

}  // namespace

// Trailing CR/LF are stripped first, so "a\nb\n" gives ["a","b"] with no empty last line. A "\r"
// inside the text stays in its line, and empty text gives one empty line.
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
  // NUL bytes are removed so a ready word with NULs between its letters still matches.
  std::erase(text, '\0');
  return text::toLowerAscii(text).find(kReadyWord) != std::string::npos;
}

fs::path CoreManager::consolePath() const { return coreDir_ / kConsoleFileName; }

bool CoreManager::logSaysStarted() const {
  std::string text = readWhole(consolePath());
  return !text.empty() && consoleSaysStarted(std::move(text));
}

std::string CoreManager::ConsoleTail(int lines) const {
  std::string text = readWhole(consolePath());
  if (text.empty()) return kNoOutput;
  auto all = consoleLines(std::move(text));
  // A negative count is treated as 0. That yields an empty tail, which consoleTailOrLog replaces
  // with the manager's own log.
  auto keep = std::min<std::size_t>(all.size(), static_cast<std::size_t>(std::max(lines, 0)));
  std::string tail = joined(all.end() - static_cast<std::ptrdiff_t>(keep), all.end());
  // The first 400 bytes are kept, so the oldest of the chosen lines survive the cut.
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
  // Falls back to the manager's own recent lines when the console file is empty or missing.
  if (tail.empty() || tail == kNoOutput) return lastLog();
  return tail;
}

void CoreManager::appendLog(std::string_view line) {
  std::string text(text::trimAsciiSpace(line));
  if (text.empty()) return;
  {
    std::lock_guard lock(mu_);
    // The deque is capped at kLogTailEntries, dropping the oldest entries first.
    logTail_.push_back(localClockTime() + " " + text);
    while (logTail_.size() > kLogTailEntries) logTail_.pop_front();
  }
  // Written to the program log outside the lock, without the time stamp.
  logf("[core] {}", text);
}

std::vector<std::string> CoreManager::Logs() const {
  std::string text = readWhole(consolePath());
  // With no console text, the view shows the in-memory entries instead, copied under the lock.
  if (text.empty()) {
    std::lock_guard lock(mu_);
    return {logTail_.begin(), logTail_.end()};
  }
  auto lines = consoleLines(std::move(text));
  // Only the newest kLogsConsoleLines lines are kept.
  if (lines.size() > kLogsConsoleLines) lines.erase(lines.begin(), lines.end() - kLogsConsoleLines);
  return lines;
}

}  // namespace kv::core
