// Which announced builds are offered, and what the page's progress dialog reads.
#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include "api/update.h"

namespace kv::test {
namespace {

// One row of the offer table: the announced build's code and mandatory flag, whether the user
// forced the check, the code the user chose to ignore, and whether the build should be offered.
struct OfferCase {
  const char* name;
  std::int64_t code;
  bool mandatory;
  bool force;
  std::int64_t ignored;
  bool offered;
};

// Lets gtest print a failing case by its name alone instead of a byte dump of the struct.
void PrintTo(const OfferCase& c, std::ostream* out) { *out << c.name; }

class Offer : public ::testing::TestWithParam<OfferCase> {};

TEST_P(Offer, FollowsCodeIgnoredVersionMandatoryAndForce) {
  const OfferCase& c = GetParam();
  api::VersionInfo version;
  version.VersionCode = c.code;
  version.Mandatory = c.mandatory;
  // Only VersionCode and Mandatory are set. The cases treat 62 as the running build, the
  // version_code appInfo reports. A build is offered only when it is newer than 62. An ignored
  // code is skipped unless the build is mandatory or the check is forced: 63 with 63 ignored gives
  // false, and setting force turns it to true.
  EXPECT_EQ(api::isOffered(version, c.force, c.ignored), c.offered);
}

// The last argument names each generated test after its case, so a failure reads
// Cases/Offer.ignored_but_forced rather than an index.
INSTANTIATE_TEST_SUITE_P(
    Cases, Offer,
    ::testing::Values(OfferCase{"same_build", 62, false, false, 0, false},
                      OfferCase{"same_build_forced_and_mandatory", 62, true, true, 0, false},
                      OfferCase{"older_build", 61, true, true, 0, false},
                      OfferCase{"newer", 63, false, false, 0, true},
                      OfferCase{"newer_than_ignored", 64, false, false, 63, true},
                      OfferCase{"ignored", 63, false, false, 63, false},
                      OfferCase{"ignored_but_forced", 63, false, true, 63, true},
                      OfferCase{"ignored_but_mandatory", 63, true, false, 63, true}),
    [](const ::testing::TestParamInfo<OfferCase>& param) { return std::string(param.param.name); });

// With no announced version there is nothing to offer, even on a forced check.
TEST(OfferWithoutAnswer, IsNeverMade) { EXPECT_FALSE(api::isOffered(std::nullopt, true, 0)); }

// The snapshot is the JSON the progress dialog reads. It adds done, failed and two readable size
// texts to the set fields and leaves installerPath out, since JSON equality rejects any extra key.
// 1536 bytes reads as 1.5 KB and 3 * 1024 * 1024 as 3.0 MB, so units step by 1024.
TEST(UpdateSnapshot, HasExactlyTheNineMembersWithByteTexts) {
  api::UpdateState state;
  state.set([](api::UpdateFields& fields) {
    fields.running = true;
    fields.percent = 42;
    fields.downloaded = 1536;
    fields.total = 3 * 1024 * 1024;
    fields.message = "已下载 1.5 KB / 3.0 MB";
    fields.installerPath = "/somewhere/KelvoraVPN-63";
  });
  EXPECT_EQ(state.snapshot(), nlohmann::json({{"running", true},
                                              {"percent", 42},
                                              {"downloaded", 1536},
                                              {"total", 3145728},
                                              {"message", "已下载 1.5 KB / 3.0 MB"},
                                              {"done", false},
                                              {"failed", false},
                                              {"downloaded_text", "1.5 KB"},
                                              {"total_text", "3.0 MB"}}));
}

// A fresh state reports an empty message and zero bytes as "0 B" for both size texts.
TEST(UpdateSnapshot, StartsIdle) {
  api::UpdateState state;
  nlohmann::json snapshot = state.snapshot();
  EXPECT_EQ(snapshot["running"], false);
  EXPECT_EQ(snapshot["message"], "");
  EXPECT_EQ(snapshot["downloaded_text"], "0 B");
  EXPECT_EQ(snapshot["total_text"], "0 B");
}

}  // namespace
}  // namespace kv::test
