// The Windows test executable ends with one line a script can read whatever the console
// does to GoogleTest's own colours and layout under Wine.
#include <gtest/gtest.h>

#include <cstdio>

namespace {

class ClosingLine : public testing::EmptyTestEventListener {
  void OnTestProgramEnd(const testing::UnitTest& tests) override {
    std::printf("%d passed, %d failed\n", tests.successful_test_count(), tests.failed_test_count());
    std::fflush(stdout);
  }
};

}  // namespace

int main(int argc, char** argv) {
  testing::InitGoogleTest(&argc, argv);
  testing::UnitTest::GetInstance()->listeners().Append(new ClosingLine);
  return RUN_ALL_TESTS();
}
