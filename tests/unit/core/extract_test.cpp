/*
 * Checks extractCorePack, which unpacks an in-memory zip archive into a version folder and reports
 * its progress through a CoreStatus. Only the known pack file names are written, flat into the
 * folder, with the core binary at mode 0755 and data files at 0644. Archives that are not zips, or
 * whose headers misstate an entry's size, fail with a message and leave no file behind. coreReady
 * needs all three pack files, and versionFolder names the folder after the pinned hash.
 */
#include <gtest/gtest.h>
#include <sys/stat.h>
#include <zip.h>

#include <utility>
#include <vector>

#include "../../support/zip_archive.h"
#include "core/provision.h"
#include "support/temp_dir.h"

namespace kv::core {
namespace {

namespace fs = std::filesystem;

using test::makeZip;

// Returns only the permission bits. If stat fails, the zeroed struct gives 0.
unsigned modeOf(const fs::path& path) {
  struct stat info {};
  ::stat(path.c_str(), &info);
  return info.st_mode & 0777;
}

TEST(ExtractCorePack, UnpacksFlatWithExactNamesAndModes) {
  test::TempDir dir;
  CoreStatus status;
  // xray and geoip.dat are matched on the last path part, with the spaces around the geoip name
  // dropped. The upper-case name and readme.txt are skipped. Of the two geosite.dat entries, the
  // later one wins.
  std::string archive = makeZip({{"pack/bin/xray", "core"},
                                 {" pack/geoip.dat ", "ip"},
                                 {"pack/GEOSITE.DAT", "wrong case"},
                                 {"readme.txt", "skip"},
                                 {"geosite.dat", "site v1"},
                                 {"again/geosite.dat", "site v2"}});
  ASSERT_TRUE(extractCorePack(archive, dir / "v", status));
  EXPECT_EQ(test::readFile(dir / "v" / "xray"), "core");
  EXPECT_EQ(test::readFile(dir / "v" / "geoip.dat"), "ip");
  EXPECT_EQ(test::readFile(dir / "v" / "geosite.dat"), "site v2");
  EXPECT_FALSE(fs::exists(dir / "v" / "readme.txt"));
  EXPECT_FALSE(fs::exists(dir / "v" / "GEOSITE.DAT"));
  // No folders from inside the archive are recreated.
  EXPECT_FALSE(fs::exists(dir / "v" / "pack"));
  EXPECT_EQ(modeOf(dir / "v" / "xray"), 0755u);
  EXPECT_EQ(modeOf(dir / "v" / "geoip.dat"), 0644u);
  EXPECT_TRUE(coreReady(dir / "v"));
  // The status is left holding the unpacking message.
  EXPECT_EQ(status.snapshot().message, "正在解压内核组件…");
}

TEST(ExtractCorePack, NotAnArchiveIsReportedAsDamaged) {
  test::TempDir dir;
  CoreStatus status;
  auto result = extractCorePack("this is not a zip archive", dir / "v", status);
  ASSERT_FALSE(result);
  EXPECT_TRUE(result.error().message.starts_with("内核组件包损坏：")) << result.error().message;
}

// An archive whose single "xray" entry ("core") claims `claimed` bytes in both headers.
std::string withClaimedSize(std::uint32_t claimed) {
  std::string archive = makeZip({{"xray", "core"}});
  // Writes claimed into the four bytes at offset after the first match of signature; a missing
  // signature fails the EXPECT.
  auto patch = [&](std::string_view signature, std::size_t offset) {
    auto at = archive.find(signature);
    EXPECT_NE(at, std::string::npos);
    // Byte i gets bits 8i to 8i+7, so the value is stored little-endian, as zip header fields are.
    for (int i = 0; i < 4; ++i) archive[at + offset + i] = static_cast<char>((claimed >> (8 * i)) & 0xff);
  };
  // In the zip format, offset 22 of a local file header and offset 24 of a central directory
  // header are the uncompressed-size fields.
  patch(std::string_view("PK\x03\x04", 4), 22);
  patch(std::string_view("PK\x01\x02", 4), 24);
  return archive;
}

// The sizes in the headers are the archive's claim: memory follows what an entry really holds,
// and an entry that does not hold what it claims writes nothing.
TEST(ExtractCorePack, EntriesThatLieAboutTheirSizeAreRefused) {
  // The claimed size, and the start of the refusal.
  const std::vector<std::pair<std::uint32_t, std::string>> cases = {
      {3u << 30, "zip: xray: entry too large"},
      {static_cast<std::uint32_t>(kPackFileMaxBytes + 1), "zip: xray: entry too large"},
      // libzip notices this one itself, in words of its own.
      {1000, "zip: "},
  };
  // Each case gets its own folder and status, so a file left behind by an earlier case cannot hide
  // a failure.
  for (const auto& [claimed, message] : cases) {
    SCOPED_TRACE(claimed);
    test::TempDir dir;
    CoreStatus status;
    auto result = extractCorePack(withClaimedSize(claimed), dir / "v", status);
    ASSERT_FALSE(result);
    EXPECT_TRUE(result.error().message.starts_with(message)) << result.error().message;
    // A refused entry leaves no partial file.
    EXPECT_FALSE(fs::exists(dir / "v" / "xray"));
  }
}

// The pack is xray, geoip.dat and geosite.dat; two of the three are not enough.
TEST(CoreReady, NeedsEveryPackFile) {
  test::TempDir dir;
  test::writeFile(dir / "xray", "x");
  test::writeFile(dir / "geoip.dat", "x");
  EXPECT_FALSE(coreReady(dir.path()));
  test::writeFile(dir / "geosite.dat", "x");
  EXPECT_TRUE(coreReady(dir.path()));
}

TEST(VersionFolder, UsesTheFirst16DigitsInLowerCase) {
  ProvisionSettings settings;
  settings.coreDir = "/data/core";
  settings.pinnedSha256 = "AB311969D9DC049E6C043BDA57D95D61A7A72EC044F97F39EDCBDB8EAF851BEC";
  // The folder is named after the first 16 hex characters of the pinned hash in lower case, so
  // AB311969D9DC049E becomes ab311969d9dc049e.
  EXPECT_EQ(versionFolder(settings), fs::path("/data/core/ab311969d9dc049e"));
}

}  // namespace
}  // namespace kv::core
