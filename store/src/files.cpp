/*
 * Reads whole files into memory and writes replacement files. A failed read is sorted into
 * missing, denied or other, with the system's reason text. A replacement first writes a sibling
 * ".tmp" file and then renames it over the target. The temporary is removed whenever writing or
 * renaming fails, but not when it cannot be opened. errno is cleared before each open so that the
 * code read afterwards belongs to that call.
 */
#include "store/files.h"

#include <cerrno>
#include <cstdio>
#include <cstring>
#include <system_error>

#include "platform/system.h"

namespace kv {
namespace {

std::string errnoText(int code) { return std::generic_category().message(code); }

}  // namespace

bool fileExists(const std::filesystem::path& path) {
  std::error_code ec;
  auto status = std::filesystem::status(path, ec);
  return !ec && std::filesystem::exists(status) && !std::filesystem::is_directory(status);
}

FileRead readWholeFile(const std::filesystem::path& path) {
  FileRead read;
  std::error_code ec;
  auto status = std::filesystem::status(path, ec);
  // When status itself fails with an error other than not-found, exists is false and the result is
  // Other with that error's text; a plain absence becomes Missing.
  if (!std::filesystem::exists(status)) {
    read.failure = ec && ec != std::errc::no_such_file_or_directory ? ReadFailure::Other : ReadFailure::Missing;
    read.reason = ec ? ec.message() : errnoText(ENOENT);
    return read;
  }
  if (std::filesystem::is_directory(status)) {
    read.failure = ReadFailure::Other;
    read.reason = errnoText(EISDIR);
    return read;
  }
  errno = 0;
  platform::OwnedFile file(platform::openFile(path, "rb"));
  if (!file) {
    const int code = errno;
    read.failure = code == EACCES || code == EPERM ? ReadFailure::Denied : ReadFailure::Other;
    read.reason = errnoText(code);
    return read;
  }
  char buffer[16384];
  for (;;) {
    std::size_t got = std::fread(buffer, 1, sizeof buffer, file.get());
    read.bytes.append(buffer, got);
    // A short read means either end of file or an error, and the ferror check below tells the two
    // apart.
    if (got < sizeof buffer) break;
  }
  // On a read error the partial bytes are dropped, so a truncated file is never returned as a
  // success.
  if (std::ferror(file.get())) {
    const int code = errno;
    read.bytes.clear();
    read.failure = ReadFailure::Other;
    read.reason = errnoText(code != 0 ? code : EIO);
  }
  return read;
}

Result<void> replaceFile(const std::filesystem::path& path, std::string_view bytes) {
  auto temporary = path;
  temporary += ".tmp";
  std::error_code ignored;
  auto failed = [&](const char* step, const std::string& reason) -> Result<void> {
    std::filesystem::remove(temporary, ignored);
    return makeError(std::string(step) + " " + temporary.string() + ": " + reason);
  };
  errno = 0;
  platform::OwnedFile file(platform::openFile(temporary, "wb"));
  if (!file) {
    const int code = errno;
    // A folder in the way of the temporary file is not ours to remove.
    return makeError("open " + temporary.string() + ": " + errnoText(code));
  }
  // Narrowed before the first byte is written.
  platform::restrictToOwner(temporary);
  // Flush and close are both attempted even after a short write. errno is captured before fclose
  // so the close cannot replace the write's error. If any of the three steps fails, the temporary
  // is removed.
  bool written = std::fwrite(bytes.data(), 1, bytes.size(), file.get()) == bytes.size();
  written = std::fflush(file.get()) == 0 && written;
  const int code = errno;
  written = std::fclose(file.release()) == 0 && written;
  if (!written) return failed("write", errnoText(code != 0 ? code : EIO));
  std::error_code renamed;
  // On failure the target keeps its old bytes and the temporary is deleted.
  std::filesystem::rename(temporary, path, renamed);
  if (renamed) {
    std::filesystem::remove(temporary, ignored);
    return makeError("rename " + temporary.string() + " " + path.string() + ": " + renamed.message());
  }
  return {};
}

}  // namespace kv
