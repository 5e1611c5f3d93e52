// Questions about the running process and its user that every layer may ask.
#pragma once

#include <cstddef>
#include <cstdio>
#include <filesystem>
#include <memory>
#include <optional>
#include <string>

namespace kv::platform {

// The per-user roaming application-data folder (Windows: APPDATA; Linux:
// XDG_CONFIG_HOME, else ~/.config). Empty when the system names none.
std::filesystem::path roamingAppDataDir();

// The system's temporary folder.
std::filesystem::path tempDir();

// Full path of the running executable; empty when it cannot be read.
std::filesystem::path executablePath();

int currentProcessId();

// Fills `size` bytes from the system's cryptographic random source.
bool secureRandom(void* out, std::size_t size);

// A readable trace of the calling thread's stack.
std::string currentStackTrace();

// Narrows a file's access to the current user alone (read and write).
bool restrictToOwner(const std::filesystem::path& file);

// Local calendar time of `unixSeconds` as YYYY-MM-DD HH:MM:SS.
std::string localTimestamp(long long unixSeconds);

// Whether this process may run the core and change routes and resolvers itself: on Windows
// the program runs elevated; on Linux only as root, otherwise the privileged helper does it.
bool mayChangeNetwork();

// The value of an environment variable, or nothing when it is unset.
std::optional<std::string> environmentValue(const char* name);

// std::fopen for a path in the system's own form (wide names on Windows); null on failure.
// The file is never inherited by a program the process starts.
std::FILE* openFile(const std::filesystem::path& path, const char* mode);

struct FileCloser {
  void operator()(std::FILE* file) const noexcept { std::fclose(file); }
};
// A file from openFile, closed when it goes; close it by hand (fclose on release()) where
// the outcome of the close matters.
using OwnedFile = std::unique_ptr<std::FILE, FileCloser>;

// The whole content of a small file (a system file under /proc, /sys or /etc, a key file),
// read through openFile; nothing when it cannot be opened or read.
std::optional<std::string> readSmallFile(const std::filesystem::path& path);

}  // namespace kv::platform
