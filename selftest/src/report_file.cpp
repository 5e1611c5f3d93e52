#include <fstream>

#include "selftest/selftest.h"

namespace kv::selftest {

void writeSelfTest(const std::filesystem::path& dataDir, const std::vector<std::string>& lines) {
  std::ofstream out(dataDir / kReportFileName, std::ios::binary | std::ios::trunc);
  for (const std::string& line : lines) out << line << '\n';
}

}  // namespace kv::selftest
