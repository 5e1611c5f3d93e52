// The main() of every GoogleTest program. CTest runs each case in a process of
// its own, several at once; each process gets a fresh home, so what one case
// logs or stores never shows up in another's files.
#include <gmock/gmock.h>
#include <stdlib.h>

#include <cstdlib>
#include <filesystem>
#include <string>

int main(int argc, char** argv) {
  if (const char* root = std::getenv("KV_TEST_HOME_ROOT"); root != nullptr && *root != '\0') {
    std::error_code ignored;
    std::filesystem::create_directories(root, ignored);
    std::string home = std::string(root) + "/home-XXXXXX";
    if (::mkdtemp(home.data()) != nullptr) ::setenv("XDG_CONFIG_HOME", home.c_str(), 1);
  }
  ::testing::InitGoogleMock(&argc, argv);
  return RUN_ALL_TESTS();
}
