#pragma once

#include <filesystem>
#include <string>
#include <string_view>

#include "platform/result.h"

namespace kv {

// True when `path` exists and is not a folder; false on any error.
bool fileExists(const std::filesystem::path& path);

// Why a whole-file read failed.
enum class ReadFailure { None, Missing, Denied, Other };

struct FileRead {
  std::string bytes;
  ReadFailure failure = ReadFailure::None;
  std::string reason;  // the system's account of the failure
};

// Reads the whole file; a folder, a permission refusal or a read error is a failure, never
// an exception.
FileRead readWholeFile(const std::filesystem::path& path);

// Writes `bytes` beside `path` (as `path` + ".tmp", readable by the user alone) and renames
// that over `path`, so `path` is either the old or the new file. Nothing is left behind
// when it fails; the error names the step and the system's reason.
Result<void> replaceFile(const std::filesystem::path& path, std::string_view bytes);

}  // namespace kv
