/*
 * Checks that selfProcessNames returns the client's executable file name without its folder, then
 * the core's name, using the per-platform spellings chosen by _WIN32.
 */
#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "coreconfig/self_names.h"

namespace kv::coreconfig {
namespace {

#ifdef _WIN32
constexpr const char* kClient = "KelvoraVPN.exe";
constexpr const char* kCore = "xray.exe";
constexpr const char* kClientPath = "C:\\Program Files\\KelvoraVPN\\KelvoraVPN.exe";
#else
constexpr const char* kClient = "KelvoraVPN";
constexpr const char* kCore = "xray";
constexpr const char* kClientPath = "/opt/kelvora/bin/KelvoraVPN";
#endif

TEST(SelfProcessNames, ClientFileNameWithoutFolderThenCore) {
  EXPECT_EQ(selfProcessNames(kClientPath), (std::vector<std::string>{kClient, kCore}));
  EXPECT_EQ(selfProcessNames(kClient), (std::vector<std::string>{kClient, kCore}));
}

// An empty path, or one ending in a separator, has no file name, so only the core's name comes
// back.
TEST(SelfProcessNames, UnknownExecutableLeavesOnlyTheCore) {
  EXPECT_EQ(selfProcessNames(""), std::vector<std::string>{kCore});
  EXPECT_EQ(selfProcessNames("/opt/kelvora/bin/"), std::vector<std::string>{kCore});
}

}  // namespace
}  // namespace kv::coreconfig
