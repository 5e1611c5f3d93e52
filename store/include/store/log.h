// The client's one text log: "YYYY-MM-DD HH:MM:SS message" entries, restarted
// from empty past 2 MiB, with a ".fallback" file when the log cannot be written.
#pragma once

#include <fmt/format.h>

#include <filesystem>
#include <mutex>
#include <string_view>
#include <utility>

namespace kv {

inline constexpr std::uintmax_t kLogCapBytes = 2'097'152;
inline constexpr const char* kFallbackLogSuffix = ".fallback";

// Appends `text` to `path` as one write, emptying the file first when it has grown
// past the cap. False when the file cannot be opened or written.
bool writeLogFile(const std::filesystem::path& path, std::string_view text);

class Log {
 public:
  explicit Log(std::filesystem::path path);
  // Writes one entry; never fails the caller. Entries never interleave.
  void write(std::string_view message);
  const std::filesystem::path& path() const { return path_; }

 private:
  std::filesystem::path path_;
  std::mutex mutex_;
};

// The process-wide log at dataPaths().logPath.
Log& processLog();

template <class... Args>
void logf(fmt::format_string<Args...> format, Args&&... args) {
  processLog().write(fmt::format(format, std::forward<Args>(args)...));
}

}  // namespace kv
