// The stand-in core's "-test -c stdin:" check, which the self-test shows to users.
#include <gtest/gtest.h>

#include "core_fixture.h"
#include "platform/child_process.h"

namespace kv::test {
namespace {

// One document for the check mode: the exit status expected and a piece of text the output must
// contain; name labels the generated test.
struct CheckCase {
  const char* name;
  std::string config;
  int status;
  std::string output;  // a part of it
  friend void PrintTo(const CheckCase& c, std::ostream* out) { *out << c.name; }
};

class StandInCheck : public ::testing::TestWithParam<CheckCase> {};

TEST_P(StandInCheck, ReportsWhatIsWrongAndExitsNonZero) {
  TempDir dir;
  auto child = platform::ChildProcess::start(
      platform::ChildSpec{KV_TESTCORE_PATH, {"-test", "-c", "stdin:"}, {}, true, dir / "out.txt"});
  ASSERT_TRUE(child) << child.error().message;
  // With stdin: as the source, the document is written to the child's input and then closed, so
  // the core sees the end of input before it checks.
  auto input = child.value()->takeInput();
  input.writeAll(GetParam().config);
  input.close();
  // The exit status is 0 for the valid document and 23 for each rejected one below.
  EXPECT_EQ(child.value()->wait(), GetParam().status);
  std::string output = readFile(dir / "out.txt");
  EXPECT_NE(output.find(GetParam().output), std::string::npos) << output;
}

std::string withOutbound(const std::string& address, const std::string& id, const std::string& security) {
  // Starts from a full coreConfig with ports 1 and 2 and changes three fields of the first
  // outbound, so each case brings in a single fault.
  auto config = nlohmann::json::parse(coreConfig(1, 2));
  config["outbounds"][0]["settings"]["vnext"][0]["address"] = address;
  config["outbounds"][0]["settings"]["vnext"][0]["users"][0]["id"] = id;
  config["outbounds"][0]["streamSettings"]["security"] = security;
  return config.dump();
}

INSTANTIATE_TEST_SUITE_P(
    Documents, StandInCheck,
    ::testing::Values(
        CheckCase{"Valid", coreConfig(10899, 10898), 0, "Configuration OK."},
        CheckCase{"NotJson", "{\"inbounds\":", 23, "not JSON"},
        CheckCase{"EmptyUserId", withOutbound("1.2.3.4", "", "none"), 23, "users.id: not a UUID"},
        CheckCase{"EmptyAddress", withOutbound("", "5f3c1e8a-9b2d-4c7e-8a1f-2d6b0c9e4f71", "none"), 23,
                  "address: empty"},
        CheckCase{"UnknownSecurity", withOutbound("1.2.3.4", "5f3c1e8a-9b2d-4c7e-8a1f-2d6b0c9e4f71", "TLS"), 23,
                  "security: unknown \"TLS\""},
        CheckCase{"NoOutbounds", R"({"inbounds":[],"outbounds":[]})", 23, "config.outbounds: empty"},
        CheckCase{"RuleToMissingOutbound",
                  R"({"inbounds":[],"outbounds":[{"tag":"direct","protocol":"freedom"}],
                      "routing":{"rules":[{"type":"field","outboundTag":"proxy"}]}})",
                  23, "no outbound \"proxy\""}),
    [](const ::testing::TestParamInfo<CheckCase>& param) { return std::string(param.param.name); });

}  // namespace
}  // namespace kv::test
