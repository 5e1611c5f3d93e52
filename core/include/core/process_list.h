// The programs running now, one entry per executable name, for the rules screen.
#pragma once

#include <functional>
#include <nlohmann/json.hpp>
#include <optional>
#include <string>
#include <vector>

#include "platform/processes.h"

namespace kv::core {

struct ProcessEntry {
  std::string Name;
  std::string Path;
};

void to_json(nlohmann::json& json, const ProcessEntry& entry);

// Windows reads image paths into a buffer of this many UTF-16 units, the last
// one the terminator; longer paths are not shown on either system.
inline constexpr std::size_t kImagePathUnits = 260;

// Nothing when the system gives no process snapshot.
std::optional<std::vector<ProcessEntry>> ListProcesses();

// The cleaned full path of a process's executable, or empty text.
std::string processPath(int pid);

// The listing rules apart from the system: kernel threads are left out, the first
// process of a name (ignoring letter case) wins, its path or its name, sorted by
// lower-cased name.
std::vector<ProcessEntry> processEntriesFrom(const std::vector<platform::ProcessInfo>& snapshot,
                                             const std::function<std::string(int)>& pathOf);

// `path` without redundant separators and "." or ".." parts; empty when it does
// not fit the image-path buffer.
std::string cleanImagePath(const std::string& path);

}  // namespace kv::core
