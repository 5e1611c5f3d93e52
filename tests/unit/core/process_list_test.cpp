/*
 * Checks how the process list is built. processEntriesFrom turns a process snapshot plus a
 * pid-to-path lookup into one entry per name, sorted ignoring case. ProcessEntry serializes with
 * lower-case keys. cleanImagePath normalizes an executable path and returns empty for one that is
 * too long. ListProcesses is also run for real and must find this test binary.
 */
#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include <map>

#include "core/process_list.h"

namespace kv::core {
namespace {

using platform::ProcessInfo;
using ::testing::ElementsAre;
using ::testing::FieldsAre;

TEST(ProcessEntries, FirstOfANameWinsAndTheListSortsIgnoringCase) {
  // The thread-flagged zsh at pid 18 comes before pid 10, so if it were counted it would take the
  // name first. Pid 13 has an empty name and is left out.
  std::vector<ProcessInfo> snapshot = {
      // Kernel threads run no program, so they are never listed, nor do they take a name first.
      {18, 2, "zsh", true}, {17, 2, "kworker/0:1", true},
      {10, 1, "zsh"},  {11, 1, "Firefox"}, {12, 1, "firefox"}, {13, 1, ""},
      {14, 1, "bash"}, {15, 1, "Code"},    {16, 0, "kthreadd"},
  };
  std::map<int, std::string> paths = {{10, "/usr/bin/zsh"}, {11, "/opt/firefox/firefox"}, {12, "/other/firefox"},
                                      {14, "/usr/bin/bash"}, {15, "/usr/share/code/code"}};
  // Pids without a path get an empty string. kthreadd then shows its name as its path, as the
  // expected entry below requires.
  auto pathOf = [&](int pid) { return paths.contains(pid) ? paths[pid] : std::string(); };

  // Code sorts between bash and Firefox because case is ignored. Names that differ only in case
  // count as one, and pid 11's spelling and path win over pid 12's.
  EXPECT_THAT(processEntriesFrom(snapshot, pathOf),
              ElementsAre(FieldsAre("bash", "/usr/bin/bash"), FieldsAre("Code", "/usr/share/code/code"),
                          FieldsAre("Firefox", "/opt/firefox/firefox"), FieldsAre("kthreadd", "kthreadd"),
                          FieldsAre("zsh", "/usr/bin/zsh")));
}

TEST(ProcessEntries, JsonUsesLowerCaseKeys) {
  // The dump is compared byte for byte, so both the key names and their order count.
  nlohmann::json json = ProcessEntry{"xray", "/opt/core/xray"};
  EXPECT_EQ(json.dump(), R"({"name":"xray","path":"/opt/core/xray"})");
}

struct CleanCase {
  std::string raw;
  std::string cleaned;
};

class CleanImagePath : public ::testing::TestWithParam<CleanCase> {};

TEST_P(CleanImagePath, RemovesRedundantParts) { EXPECT_EQ(cleanImagePath(GetParam().raw), GetParam().cleaned); }

// Empty "" and "." parts are removed, ".." takes out the folder before it, and empty input stays
// empty.
INSTANTIATE_TEST_SUITE_P(
    Paths, CleanImagePath,
    ::testing::Values(CleanCase{"/usr//bin/./zsh", "/usr/bin/zsh"}, CleanCase{"/opt/app/../bin/tool", "/opt/bin/tool"},
                      CleanCase{"", ""},
                      // 259 UTF-16 units still fit the image-path buffer, 260 do not.
                      CleanCase{"/" + std::string(258, 'a'), "/" + std::string(258, 'a')},
                      CleanCase{"/" + std::string(259, 'a'), ""},
                      // Three-byte UTF-8 characters are one unit each.
                      CleanCase{"/" + [] {
                                  // 258 three-byte characters are 774 bytes but only 259 units
                                  // with the slash, so they must still fit; a byte count would
                                  // refuse them.
                                  std::string s;
                                  for (int i = 0; i < 258; ++i) s += "节";
                                  return s;
                                }(),
                                "/" + [] {
                                  std::string s;
                                  for (int i = 0; i < 258; ++i) s += "节";
                                  return s;
                                }()}));

// Runs against the live system: the running test binary must be listed with a path ending in its
// own name.
TEST(ListProcesses, FindsThisTestWithItsPath) {
  auto list = ListProcesses();
  ASSERT_TRUE(list.has_value());
  bool found = false;
  for (const auto& entry : *list) found = found || entry.Path.ends_with("/core_unit_tests");
  EXPECT_TRUE(found);
}

}  // namespace
}  // namespace kv::core
