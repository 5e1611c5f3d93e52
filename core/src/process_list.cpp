/*
 * Lists running processes as name and path entries for JSON. processEntriesFrom keeps one entry
 * per name, comparing case-insensitively, and skips nameless entries and kernel threads. It then
 * sorts the entries by lower-cased name. Paths come from processPath, which normalizes the
 * platform's image path; a process with an empty path uses its name as its path.
 */
#include "core/process_list.h"

#include <algorithm>
#include <filesystem>
#include <set>

#include "text/ascii_case.h"

namespace kv::core {
namespace {

// UTF-16 units needed for a UTF-8 text: four-byte sequences take two.
std::size_t utf16Units(const std::string& text) {
  std::size_t units = 0;
  for (unsigned char c : text) {
    if ((c & 0xC0) == 0x80) continue;  // continuation byte
    // For example, "a" followed by a four-byte emoji counts 1 + 2 = 3 units.
    units += (c >= 0xF0) ? 2 : 1;
  }
  return units;
}

}  // namespace

void to_json(nlohmann::json& json, const ProcessEntry& entry) {
  json = nlohmann::json{{"name", entry.Name}, {"path", entry.Path}};
}

std::string cleanImagePath(const std::string& path) {
  // An empty path, or one of kImagePathUnits units or more, gives an empty result, which callers
  // replace with the name.
  if (path.empty() || utf16Units(path) >= kImagePathUnits) return {};
  // Through UTF-8 both ways: a narrow text would be read in the system's code page on Windows.
  const std::u8string utf8(path.begin(), path.end());
  const std::u8string normal = std::filesystem::path(utf8).lexically_normal().u8string();
  std::string cleaned(normal.begin(), normal.end());
  while (cleaned.size() > 1 && (cleaned.back() == '/' || cleaned.back() == '\\')) cleaned.pop_back();
  return cleaned;
}

std::string processPath(int pid) { return cleanImagePath(platform::processImagePath(pid)); }

std::vector<ProcessEntry> processEntriesFrom(const std::vector<platform::ProcessInfo>& snapshot,
                                             const std::function<std::string(int)>& pathOf) {
  std::vector<ProcessEntry> entries;
  std::set<std::string> seen;
  for (const auto& process : snapshot) {
    if (process.name.empty() || process.kernelThread) continue;
    // Among names that differ only in case, the first in snapshot order wins; "App" before "app"
    // keeps "App".
    if (!seen.insert(text::toLowerAscii(process.name)).second) continue;
    std::string path = pathOf(process.pid);
    entries.push_back({process.name, path.empty() ? process.name : path});
  }
  std::stable_sort(entries.begin(), entries.end(), [](const ProcessEntry& a, const ProcessEntry& b) {
    return text::toLowerAscii(a.Name) < text::toLowerAscii(b.Name);
  });
  return entries;
}

std::optional<std::vector<ProcessEntry>> ListProcesses() {
  auto snapshot = platform::processSnapshot();
  // A failed snapshot gives nullopt, which differs from an empty list.
  if (!snapshot) return std::nullopt;
  return processEntriesFrom(*snapshot, processPath);
}

}  // namespace kv::core
