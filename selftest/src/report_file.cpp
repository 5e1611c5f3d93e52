/*
 * Opens the report in binary mode so each line feed stays one byte, and truncates any older file
 * before writing.
 */
#include "platform/system.h"
#include "selftest/selftest.h"

namespace kv::selftest {

void writeSelfTest(const std::filesystem::path& dataDir, const std::vector<std::string>& lines) {
  platform::OwnedFile out(platform::openFile(dataDir / kReportFileName, "wb"));
  if (!out) return;
  for (const std::string& line : lines) {
    std::fwrite(line.data(), 1, line.size(), out.get());
    std::fputc('\n', out.get());
  }
}

}  // namespace kv::selftest
