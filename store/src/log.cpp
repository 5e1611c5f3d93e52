#include "store/log.h"

#include <chrono>
#include <cstdio>
#include <memory>

#include "platform/system.h"
#include "store/paths.h"

namespace kv {

bool writeLogFile(const std::filesystem::path& path, std::string_view text) {
  if (path.empty()) return false;
  std::error_code ec;
  auto size = std::filesystem::file_size(path, ec);
  // Past the cap the log starts over; there is no rotation.
  const char* mode = (!ec && size > kLogCapBytes) ? "wb" : "ab";
  // Wide names on Windows, and never inherited by a program started meanwhile.
  std::FILE* file = platform::openFile(path, mode);
  if (file == nullptr) return false;
  bool written = std::fwrite(text.data(), 1, text.size(), file) == text.size();
  return std::fclose(file) == 0 && written;
}

Log::Log(std::filesystem::path path) : path_(std::move(path)) {}

void Log::write(std::string_view message) {
  auto now = std::chrono::system_clock::to_time_t(std::chrono::system_clock::now());
  std::string text = platform::localTimestamp(now);
  text += ' ';
  text += message;
  if (text.back() != '\n') text += '\n';

  std::lock_guard lock(mutex_);
  if (writeLogFile(path_, text)) return;
  // The folder is made by the first entry, not when the log is named: a program that points
  // its log elsewhere before writing (the privileged helper, as root) creates nothing here.
  std::error_code ignored;
  if (std::filesystem::create_directories(path_.parent_path(), ignored) && writeLogFile(path_, text)) return;
  auto fallback = path_;
  fallback += kFallbackLogSuffix;
  writeLogFile(fallback, text);  // a second failure drops the entry: logging never fails its caller
}

void Log::moveTo(std::filesystem::path path) {
  std::lock_guard lock(mutex_);
  path_ = std::move(path);
}

std::filesystem::path Log::path() const {
  std::lock_guard lock(mutex_);
  return path_;
}

Log& processLog() {
  static Log log(defaultPaths().logPath);
  return log;
}

}  // namespace kv
