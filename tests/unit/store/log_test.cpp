#include <gtest/gtest.h>

#include <regex>
#include <sstream>
#include <thread>
#include <vector>

#include "../../support/temp_dir.h"
#include "store/bytes.h"
#include "store/log.h"

namespace kv {
namespace {

using test::readFile;
using test::TempDir;

TEST(LogTest, EntryIsTimestampBlankMessageAndOneLineFeed) {
  TempDir dir;
  Log log(dir / "client.log");
  log.write("内核就绪: /x");
  log.write("already ends\n");
  log.write("后台任务 [x] 崩溃: boom\nline two");
  std::regex entry(R"(\d{4}-\d{2}-\d{2} \d{2}:\d{2}:\d{2} )");
  std::string text = readFile(dir / "client.log");
  std::istringstream lines(text);
  std::vector<std::string> all;
  for (std::string line; std::getline(lines, line);) all.push_back(line);
  ASSERT_EQ(all.size(), 4u);
  EXPECT_TRUE(std::regex_match(all[0].substr(0, 20), entry));
  EXPECT_EQ(all[0].substr(20), "内核就绪: /x");
  EXPECT_EQ(all[1].substr(20), "already ends");
  EXPECT_EQ(all[2].substr(20), "后台任务 [x] 崩溃: boom");
  EXPECT_EQ(all[3], "line two");
  EXPECT_EQ(text.back(), '\n');
  EXPECT_EQ(text.find('\r'), std::string::npos);
}

TEST(LogTest, FileAtTheCapIsAppendedToAndOnePastItStartsOver) {
  TempDir dir;
  auto path = dir / "client.log";
  test::writeFile(path, std::string(kLogCapBytes, 'x'));
  ASSERT_TRUE(writeLogFile(path, "next\n"));
  EXPECT_EQ(std::filesystem::file_size(path), kLogCapBytes + 5);
  ASSERT_TRUE(writeLogFile(path, "fresh\n"));
  EXPECT_EQ(readFile(path), "fresh\n");
}

TEST(LogTest, UnwritableLogGoesToTheFallbackFile) {
  TempDir dir;
  auto path = dir / "client.log";
  std::filesystem::create_directories(path);  // cannot be opened as a file
  Log log(path);
  log.write("kept");
  std::string fallback = readFile(dir / "client.log.fallback");
  EXPECT_NE(fallback.find(" kept\n"), std::string::npos);
}

TEST(LogTest, NeitherFileWritableDropsTheEntryQuietly) {
  Log log("/nonexistent-folder/for/sure/client.log");
  log.write("lost");  // must not throw or crash
  EXPECT_FALSE(writeLogFile("", "x"));
}

TEST(LogTest, EntriesFromManyThreadsNeverInterleave) {
  TempDir dir;
  Log log(dir / "client.log");
  constexpr int kThreads = 8;
  constexpr int kEntries = 100;
  std::vector<std::thread> threads;
  for (int t = 0; t < kThreads; ++t) {
    threads.emplace_back([&, t] {
      for (int i = 0; i < kEntries; ++i) log.write("thread " + std::to_string(t) + " entry " + std::string(200, 'a' + t));
    });
  }
  for (auto& t : threads) t.join();
  std::istringstream lines(readFile(dir / "client.log"));
  int count = 0;
  std::regex whole(R"(\d{4}-\d{2}-\d{2} \d{2}:\d{2}:\d{2} thread (\d) entry ([a-h])\2{199})");
  for (std::string line; std::getline(lines, line); ++count) ASSERT_TRUE(std::regex_match(line, whole)) << line;
  EXPECT_EQ(count, kThreads * kEntries);
}

TEST(FormatBytesTest, PicksTheUnitAndPrecision) {
  struct Case {
    std::int64_t count;
    const char* text;
  };
  for (const Case& c : {Case{0, "0 B"}, Case{1023, "1023 B"}, Case{1024, "1.0 KB"}, Case{1536, "1.5 KB"},
                        Case{1'048'575, "1024.0 KB"}, Case{1'048'576, "1.0 MB"}, Case{1'073'741'823, "1024.0 MB"},
                        Case{1'073'741'824, "1.00 GB"}, Case{5'905'580'032, "5.50 GB"}, Case{-5, "-5 B"}}) {
    EXPECT_EQ(formatBytes(c.count), c.text) << c.count;
  }
}

}  // namespace
}  // namespace kv
