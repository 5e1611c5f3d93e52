/*
 * Runs real programs through runCapture and checks the one string it captures, standard output and
 * error together, the "exit status N" error with output kept, arguments passed without a shell, a
 * missing program, the time limit and empty standard input.
 */
#include <gtest/gtest.h>

#include "platform/command.h"

namespace kv::platform {
namespace {

TEST(RunCapture, CombinesOutputAndReportsStatus) {
  auto both = runCapture("sh", {"-c", "echo out; echo err >&2; echo more"});
  EXPECT_TRUE(both.ok());
  // The error line sits between the two output lines in the order written, so both streams share
  // one capture.
  EXPECT_EQ(both.output, "out\nerr\nmore\n");

  auto failing = runCapture("sh", {"-c", "echo RTNETLINK answers: File exists >&2; exit 2"});
  ASSERT_FALSE(failing.ok());
  EXPECT_EQ(failing.error->message, "exit status 2");
  EXPECT_EQ(failing.output, "RTNETLINK answers: File exists\n");
}

TEST(RunCapture, ArgumentsReachTheProgramUntouched) {
  // No shell in between: quotes, blanks, an empty argument and $(...) arrive as written.
  auto echoed = runCapture("printf", {"[%s]", "a b", "", "$(id)", "'q'"});
  ASSERT_TRUE(echoed.ok());
  EXPECT_EQ(echoed.output, "[a b][][$(id)]['q']");
}

TEST(RunCapture, MissingProgramIsAnError) {
  auto missing = runCapture("kv-no-such-program-here", {});
  ASSERT_FALSE(missing.ok());
  EXPECT_NE(missing.error->message.find("kv-no-such-program-here"), std::string::npos);
  EXPECT_TRUE(missing.output.empty());
}

TEST(RunCapture, OverrunningCommandIsStopped) {
  // A grandchild holding the output open must not keep the call waiting either.
  auto slow = runCapture("sh", {"-c", "echo started; sleep 60 & sleep 60"}, Milliseconds{300});
  ASSERT_FALSE(slow.ok());
  EXPECT_NE(slow.error->message.find("time limit"), std::string::npos);
  // Output written before the time limit is still returned along with the error.
  EXPECT_EQ(slow.output, "started\n");
}

TEST(RunCapture, StandardInputIsEmpty) {
  auto read = runCapture("cat", {});
  EXPECT_TRUE(read.ok());
  EXPECT_EQ(read.output, "");
}

}  // namespace
}  // namespace kv::platform
