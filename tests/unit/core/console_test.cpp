/*
 * Checks how the core manager reads the core's console output. consoleSaysStarted looks for the
 * readiness word in raw console text. ConsoleTail gives a short joined tail for status messages,
 * and Logs gives a longer line list. When no console file exists, Logs and lastLog fall back to
 * the manager's own appendLog entries. A last test checks that countersFromMetrics accepts only
 * whole 64-bit counters.
 */
#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include <cstdint>
#include <optional>
#include <utility>
#include <vector>

#include "core/core_manager.h"
#include "support/temp_dir.h"

namespace kv::core {
namespace {

using namespace std::string_literals;

// One raw console text, and whether consoleSaysStarted must find the readiness word in it.
struct ReadyCase {
  std::string console;
  bool ready;
};

class ConsoleReadiness : public ::testing::TestWithParam<ReadyCase> {};

TEST_P(ConsoleReadiness, LooksForTheWordIgnoringCaseAndNulBytes) {
  EXPECT_EQ(consoleSaysStarted(GetParam().console), GetParam().ready);
}

// The cases built with the s suffix keep their embedded NUL bytes, because a plain literal would
// end at the first NUL. The last two false cases show that a prefix like "starting" and a word
// split by a space do not count, and empty text is never ready.
INSTANTIATE_TEST_SUITE_P(
    Texts, ConsoleReadiness,
    ::testing::Values(ReadyCase{"Xray 26.3.27 Started\n", true}, ReadyCase{"core STARTED", true},
                      ReadyCase{"\0\0\0\0core started\n"s, true},
                      // A NUL inside the word, as a truncation race leaves it, is ignored too.
                      ReadyCase{"sta\0rted"s, true}, ReadyCase{"starting...\nstart ed\n", false},
                      ReadyCase{"", false}));

// The manager is built on dir/core and dir. console() writes xray-console.log under dir/core, and
// the tail and log readers below find it there, so each write changes what the next call returns.
class ConsoleFileTest : public ::testing::Test {
 protected:
  test::TempDir dir;
  CoreManager manager{realClock(), dir / "core", dir.path()};

  void console(const std::string& text) {
    // A fresh temporary dir has no core folder yet; create_directories does nothing when the
    // folder already exists.
    std::filesystem::create_directories(dir / "core");
    test::writeFile(dir / "core" / "xray-console.log", text);
  }
};

TEST_F(ConsoleFileTest, TailJoinsTheLastLinesAndSaysNoOutputForNone) {
  // Before any console() call there is no file at all, and that gives the same no-output text as
  // an empty file.
  EXPECT_EQ(manager.ConsoleTail(4), "无输出");
  console("");
  EXPECT_EQ(manager.ConsoleTail(4), "无输出");
  console("first\r\nsecond\r\n\r\n");
  // The expected text shows lines split on \n with each \r kept inside the line. The trailing
  // \r\n\r\n leaves no empty entry and no \r on the last line. Kept lines are joined with " | ".
  EXPECT_EQ(manager.ConsoleTail(4), "first\r | second");
  console("1\n2\n3\n4\n5\n6\n");
  // Six lines with a limit of 4 keep only the last four, 3 to 6.
  EXPECT_EQ(manager.ConsoleTail(4), "3 | 4 | 5 | 6");
}

TEST_F(ConsoleFileTest, TailIsCutTo400Bytes) {
  console(std::string(1000, 'x') + "\n");
  // A 1000-byte line comes back as 400 bytes; with every byte equal, this test does not show which
  // end is kept.
  EXPECT_EQ(manager.ConsoleTail(4), std::string(400, 'x'));
}

TEST_F(ConsoleFileTest, LogsKeepsTheLast300ConsoleLines) {
  std::string text;
  for (int i = 1; i <= 350; ++i) text += "line " + std::to_string(i) + "\n";
  console(text);
  auto lines = manager.Logs();
  ASSERT_EQ(lines.size(), 300u);
  EXPECT_EQ(lines.front(), "line 51");
  EXPECT_EQ(lines.back(), "line 350");
}

TEST_F(ConsoleFileTest, WithoutConsoleLogsAndLastLogComeFromTheOwnTail) {
  EXPECT_EQ(manager.lastLog(), "无输出");
  // An entry that is only spaces is not stored at all.
  manager.appendLog("   ");
  EXPECT_TRUE(manager.Logs().empty());
  // Each entry is stored trimmed of its leading spaces and trailing tab, with an HH:MM:SS stamp in
  // front. The store holds 400 entries, so 405 appends drop entries 1 to 5 and entry 6 comes
  // first.
  for (int i = 1; i <= 405; ++i) manager.appendLog("  entry " + std::to_string(i) + "\t");
  auto logs = manager.Logs();
  ASSERT_EQ(logs.size(), 400u);
  EXPECT_THAT(logs.front(), ::testing::MatchesRegex("[0-9]{2}:[0-9]{2}:[0-9]{2} entry 6"));
  // lastLog joins the last three stored entries with " | ", stamps included.
  EXPECT_THAT(manager.lastLog(), ::testing::MatchesRegex(".* entry 403 \\| .* entry 404 \\| .* entry 405"));
}

// The metrics answer: counters under "stats" > "outbound" > "proxy"; anything that is not a
// whole 64-bit number is refused rather than converted.
TEST(MetricsAnswer, ReadsWholeCountersAndRefusesTheRest) {
  // One metrics body and the (uplink, downlink) pair expected from it.
  struct Case {
    const char* body;
    std::optional<std::pair<std::int64_t, std::int64_t>> counters;  // nothing: refused
  };
  // A missing proxy member, a proxy that is not an object, or a missing counter gives 0 rather
  // than a failure. A float, 2^63, a string and text that is not JSON all fail.
  const std::vector<Case> cases = {
      {R"({"stats":{"outbound":{"proxy":{"uplink":12345,"downlink":67890},"direct":{"uplink":1}}}})",
       std::pair<std::int64_t, std::int64_t>{12345, 67890}},
      {R"({"stats":{"outbound":{"direct":{"uplink":1}}}})", std::pair<std::int64_t, std::int64_t>{0, 0}},
      {R"({"stats":{"outbound":{"proxy":{"downlink":9223372036854775807}}}})",
       std::pair<std::int64_t, std::int64_t>{0, INT64_MAX}},
      {R"({"stats":{"outbound":{"proxy":7}}})", std::pair<std::int64_t, std::int64_t>{0, 0}},
      {R"({"stats":{"outbound":{"proxy":{"uplink":1e300}}}})", std::nullopt},
      {R"({"stats":{"outbound":{"proxy":{"uplink":1.5}}}})", std::nullopt},
      {R"({"stats":{"outbound":{"proxy":{"downlink":9223372036854775808}}}})", std::nullopt},
      {R"({"stats":{"outbound":{"proxy":{"uplink":"12"}}}})", std::nullopt},
      {"not json", std::nullopt},
  };
  for (const auto& c : cases) {
    // SCOPED_TRACE adds the body to every failure inside this iteration.
    SCOPED_TRACE(c.body);
    auto counters = countersFromMetrics(c.body);
    ASSERT_EQ(counters.ok(), c.counters.has_value());
    // Refused cases stop after checking that the call failed.
    if (!c.counters) continue;
    EXPECT_EQ(counters.value().uplink, c.counters->first);
    EXPECT_EQ(counters.value().downlink, c.counters->second);
  }
}

}  // namespace
}  // namespace kv::core
