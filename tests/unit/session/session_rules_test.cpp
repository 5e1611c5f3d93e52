// The connection's decisions taken one by one: candidate order, payload forms,
// traffic arithmetic, the heartbeat's verdict and the CPU guard.
#include <gtest/gtest.h>

#include <optional>
#include <string>
#include <vector>

#include "session/candidates.h"
#include "session/payload.h"
#include "session/supervision_rules.h"
#include "support/case_names.h"
#include "support/fake_sealer.h"
#include "support/temp_dir.h"
#include "api/key_publication.h"
#include "store/paths.h"
#include "store/store.h"

namespace kv::session {
namespace {

api::NodeItem node(std::int64_t id, std::string role = "", bool enabled = true, bool locked = false) {
  api::NodeItem item;
  item.ID = id;
  item.Role = std::move(role);
  item.Enabled = enabled;
  item.Locked = locked;
  return item;
}

using test::ByLabel;
using test::PrintTo;

struct CandidateCase {
  const char* label;
  std::int64_t picked;
  std::optional<std::vector<api::NodeItem>> nodes;
  std::vector<std::int64_t> expected;
};

class Candidates : public ::testing::TestWithParam<CandidateCase> {};

TEST_P(Candidates, ComeInTheConnectOrder) {
  EXPECT_EQ(connectCandidates(GetParam().picked, GetParam().nodes), GetParam().expected);
}

std::vector<api::NodeItem> many(int count) {
  std::vector<api::NodeItem> nodes;
  for (int id = count; id >= 1; --id) nodes.push_back(node(id));
  return nodes;
}

INSTANTIATE_TEST_SUITE_P(
    Table, Candidates,
    ::testing::Values(
        CandidateCase{"PickedFirstThenPrimaryThenId", 7,
                      std::vector{node(5, "PRIMARY"), node(3), node(9, "PRIMARY"), node(7)}, {7, 5, 9, 3}},
        CandidateCase{"NonePickedTakesAll", 0, std::vector{node(4), node(2, "PRIMARY"), node(8)}, {2, 4, 8}},
        CandidateCase{"NonePickedIsNotCutToFour", 0, many(6), {1, 2, 3, 4, 5, 6}},
        CandidateCase{"PickedIsCutToFour", 3, many(6), {3, 1, 2, 4}},
        CandidateCase{"PickedAloneWhenTheListFails", 12, std::nullopt, {12}},
        CandidateCase{"NothingWhenNothingPickedAndTheListFails", 0, std::nullopt, {}},
        CandidateCase{"OffAndLockedNodesNeverJoin", 0,
                      std::vector{node(1, "PRIMARY", false), node(2, "", true, true), node(3)}, {3}},
        CandidateCase{"APickedNodeLeadsWhateverItsFlags", 2, std::vector{node(2, "", false, true), node(3)}, {2, 3}},
        CandidateCase{"LowerCasePrimaryIsNoPrimary", 0, std::vector{node(1), node(2, "primary"), node(3, "PRIMARY")},
                      {3, 1, 2}},
        CandidateCase{"NegativePickMeansNone", -1, std::vector{node(2), node(1)}, {1, 2}}),
    ByLabel());

class Payloads : public ::testing::Test {
 protected:
  test::TempDir home;
  DataPaths paths = pathsUnder(home.path());
  test::FakeSealer sealer;
  std::unique_ptr<Store> store = loadStore(paths, sealer);
  api::StoreDeviceKeyStore keyStore{*store};
  api::DeviceKeys keys{keyStore};
};

TEST_F(Payloads, PlainFormsGiveTheDescription) {
  nlohmann::json description = {{"server", "203.0.113.9"}, {"port", 443}};
  auto asObject = configFromPayload({{"mode", "plain"}, {"config", description}}, keys);
  auto asText = configFromPayload({{"mode", "plain"}, {"config", description.dump()}}, keys);
  auto asNumber = configFromPayload({{"mode", "plain"}, {"config", 5}}, keys);
  auto asBadText = configFromPayload({{"mode", "plain"}, {"config", "{not json"}}, keys);
  ASSERT_TRUE(asObject && asText && asNumber && asBadText);
  EXPECT_EQ(asObject.value(), description);
  EXPECT_EQ(asText.value(), description);
  EXPECT_EQ(asNumber.value(), nlohmann::json::object());
  EXPECT_EQ(asBadText.value(), nlohmann::json::object());
}

TEST_F(Payloads, IncompleteFormsAreRefusedWithTheirTexts) {
  struct Case {
    nlohmann::json payload;
    const char* error;
  };
  const Case cases[] = {
      {{{"mode", "plain"}}, kNodeConfigMissing},
      {{{"mode", "sealed"}, {"ephemeral_public_key", "a"}, {"nonce", ""}, {"ciphertext", "c"}}, kNodeConfigMalformed},
      {{{"ephemeral_public_key", "a"}, {"nonce", "b"}}, kNodeConfigMalformed},
      {{{"mode", "PLAIN"}, {"config", {{"server", "x"}}}}, kNodeConfigMalformed},
      {{{"ephemeral_public_key", 1}, {"nonce", "b"}, {"ciphertext", "c"}}, kNodeConfigMalformed},
      {nullptr, kNodeConfigMalformed},
  };
  for (const auto& item : cases) {
    auto result = configFromPayload(item.payload, keys);
    ASSERT_FALSE(result) << item.payload.dump();
    EXPECT_EQ(result.error().message, item.error) << item.payload.dump();
  }
}

TEST(Traffic, CountersThatDropCountAsNew) {
  EXPECT_EQ(counterDelta(1500, 1000), 500);
  EXPECT_EQ(counterDelta(1000, 1000), 0);
  EXPECT_EQ(counterDelta(300, 1000), 300);  // the core started counting again
}

TEST(Traffic, SpeedNeedsAnInterval) {
  EXPECT_EQ(bytesPerSecond(1000, 0), 0);
  EXPECT_EQ(bytesPerSecond(1000, 2), 500);
  EXPECT_EQ(bytesPerSecond(1000, 3), 333);
  EXPECT_EQ(bytesPerSecond(999, 1.001), 998);
}

TEST(Heartbeat, VerdictsOfTheAnswer) {
  struct Case {
    const char* answer;
    std::optional<std::string> verdict;
  };
  const Case cases[] = {
      {R"({})", std::nullopt},
      {R"({"state":"ok","reason":"x"})", std::nullopt},
      {R"({"state":""})", std::nullopt},
      {R"({"state":3})", std::nullopt},
      {R"(null)", std::nullopt},
      {R"({"state":"closed"})", std::string(kServiceEndedDefault)},
      {R"({"state":"closed","reason":"   "})", std::string(kServiceEndedDefault)},
      {R"({"state":"closed","reason":7})", std::string(kServiceEndedDefault)},
      {R"({"state":"kicked","reason":" 账号在另一台设备登录 "})", std::string(" 账号在另一台设备登录 ")},
  };
  for (const auto& item : cases) {
    EXPECT_EQ(heartbeatVerdict(nlohmann::json::parse(item.answer)), item.verdict) << item.answer;
  }
  EXPECT_TRUE(reasonNamesOtherDevice("账号在另一台设备登录"));
  EXPECT_TRUE(reasonNamesOtherDevice("已在其它设备上线"));
  EXPECT_FALSE(reasonNamesOtherDevice("管理员已结束本次连接"));
}

// Loads as percent of one processor, one reading every 5 s.
std::vector<bool> tripsFor(const std::vector<std::optional<double>>& loads) {
  double cpu = 100;
  double at = 1000;
  CpuGuard guard({true, cpu, at});
  std::vector<bool> trips;
  for (const auto& load : loads) {
    at += 5;
    if (load) cpu += *load / 100 * 5;
    trips.push_back(guard.observe({load.has_value(), cpu, at}).trip);
  }
  return trips;
}

TEST(CpuGuard, FourHighReadingsInARowTrip) {
  EXPECT_EQ(tripsFor({90, 95, 88, 87}), (std::vector<bool>{false, false, false, false}));
  EXPECT_EQ(tripsFor({90, 95, 88, 88}), (std::vector<bool>{false, false, false, true}));
  EXPECT_EQ(tripsFor({90, 95, 50, 90, 95, 88}), (std::vector<bool>(6, false)));
}

TEST(CpuGuard, AFailedReadingNeitherGrowsNorEndsTheRun) {
  // The reading after a failure has no previous one to compare with.
  EXPECT_EQ(tripsFor({90, 95, std::nullopt, 88, 88, 89}),
            (std::vector<bool>{false, false, false, false, false, true}));
}

TEST(CpuGuard, LoadIsNeverNegative) {
  CpuGuard guard({true, 50, 0});
  auto step = guard.observe({true, 10, 5});  // a restarted core's smaller total
  ASSERT_TRUE(step.load);
  EXPECT_EQ(*step.load, 0);
}

}  // namespace
}  // namespace kv::session
