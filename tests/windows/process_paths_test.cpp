// Image paths as Windows spells them: backslashes, drive letters and user folders with
// Chinese names, which a narrow path conversion would read in the code page.
#include <gtest/gtest.h>

#include <string>

#include "core/process_list.h"

namespace {

struct PathCase {
  const char* raw;
  const char* cleaned;
};

class WindowsImagePath : public testing::TestWithParam<PathCase> {};

TEST_P(WindowsImagePath, KeepsUtf8AndNormalises) {
  EXPECT_EQ(kv::core::cleanImagePath(GetParam().raw), GetParam().cleaned);
}

INSTANTIATE_TEST_SUITE_P(
    Paths, WindowsImagePath,
    testing::Values(PathCase{"C:\\Users\\用户\\AppData\\节点\\app.exe", "C:\\Users\\用户\\AppData\\节点\\app.exe"},
                    PathCase{"C:\\Users\\用户\\..\\用户\\.\\app.exe", "C:\\Users\\用户\\app.exe"},
                    PathCase{"D:\\工具\\\\浏览器.exe", "D:\\工具\\浏览器.exe"}));

}  // namespace
