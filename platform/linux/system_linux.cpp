/*
 * Linux answers to process-level queries: privileges, environment, standard folders, randomness,
 * stack traces, file permissions and local time. Failures give an empty path, a fallback value or
 * false rather than an exception.
 */
#include <execinfo.h>
#include <sys/random.h>
#include <sys/stat.h>
#include <time.h>
#include <unistd.h>

#include <array>
#include <cerrno>
#include <cstdio>
#include <cstdlib>
#include <memory>
#include <string>

#include "platform/system.h"

namespace kv::platform {

// Only an effective user ID of 0 (root) may change the network.
bool mayChangeNetwork() { return ::geteuid() == 0; }

std::optional<std::string> environmentValue(const char* name) {
  const char* value = std::getenv(name);  // NOLINT(concurrency-mt-unsafe): read-only after start-up
  if (value == nullptr) return std::nullopt;
  return std::string(value);
}

std::filesystem::path roamingAppDataDir() {
  // A non-empty XDG_CONFIG_HOME wins, then HOME/.config; with neither set the result is an empty
  // path.
  if (auto xdg = environmentValue("XDG_CONFIG_HOME"); xdg && !xdg->empty()) return *xdg;
  if (auto home = environmentValue("HOME"); home && !home->empty()) {
    return std::filesystem::path(*home) / ".config";
  }
  return {};
}

std::filesystem::path tempDir() {
  std::error_code ec;
  auto dir = std::filesystem::temp_directory_path(ec);
  // Falls back to /tmp when the standard lookup fails.
  return ec ? std::filesystem::path("/tmp") : dir;
}

std::filesystem::path executablePath() {
  std::error_code ec;
  // The kernel link to the running binary; an empty path if it cannot be read.
  auto path = std::filesystem::read_symlink("/proc/self/exe", ec);
  return ec ? std::filesystem::path() : path;
}

int currentProcessId() { return static_cast<int>(::getpid()); }

bool secureRandom(void* out, std::size_t size) {
  auto* cursor = static_cast<unsigned char*>(out);
  while (size > 0) {
    // getrandom may fill fewer bytes than asked, so the loop advances until all are written; EINTR
    // retries and any other error returns false. A size of 0 returns true at once.
    ssize_t got = ::getrandom(cursor, size, 0);
    if (got < 0) {
      if (errno == EINTR) continue;
      return false;
    }
    cursor += got;
    size -= static_cast<std::size_t>(got);
  }
  return true;
}

std::string currentStackTrace() {
  constexpr int kMaxFrames = 64;
  std::array<void*, kMaxFrames> frames{};
  // At most 64 frames; the symbol strings come in one block freed by free, and if that block
  // cannot be made each frame prints as "?".
  int count = ::backtrace(frames.data(), kMaxFrames);
  std::unique_ptr<char*, decltype(&std::free)> symbols(::backtrace_symbols(frames.data(), count),
                                                       &std::free);
  std::string trace;
  for (int i = 0; i < count; ++i) {
    trace += symbols ? symbols.get()[i] : "?";
    trace += '\n';
  }
  return trace;
}

bool restrictToOwner(const std::filesystem::path& file) {
  // Leaves exactly owner read and write (0600), removing any group, other or execute bits.
  return ::chmod(file.c_str(), S_IRUSR | S_IWUSR) == 0;
}

std::string localTimestamp(long long unixSeconds) {
  time_t t = static_cast<time_t>(unixSeconds);
  struct tm local {};
  // A fixed all-zero placeholder of the same shape when the time cannot be converted; the
  // formatted text is 19 characters, well inside the buffer.
  if (::localtime_r(&t, &local) == nullptr) return "0000-00-00 00:00:00";
  std::array<char, 32> text{};
  std::strftime(text.data(), text.size(), "%Y-%m-%d %H:%M:%S", &local);
  return text.data();
}

std::FILE* openFile(const std::filesystem::path& path, const char* mode) {
  // "e": close-on-exec, so a program started from another thread meanwhile never holds it
  // (a core executable still open for writing elsewhere cannot be run: "Text file busy").
  std::string closeOnExec = std::string(mode) + "e";
  return std::fopen(path.c_str(), closeOnExec.c_str());
}

}  // namespace kv::platform
