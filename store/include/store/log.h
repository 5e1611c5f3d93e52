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
  // Later entries go to `path`; the ones written so far stay where they are.
  void moveTo(std::filesystem::path path);
  std::filesystem::path path() const;

 private:
  mutable std::mutex mutex_;
  std::filesystem::path path_;
};

// The log every logf writes to. It lives as long as the process, because detached tasks
// may still log while the process ends. The client points it at its data folder; until
// then, and in programs that build no client, it writes to this user's default data folder.
Log& processLog();

template <class... Args>
void logf(fmt::format_string<Args...> format, Args&&... args) {
  processLog().write(fmt::format(format, std::forward<Args>(args)...));
}

}  // namespace kv
