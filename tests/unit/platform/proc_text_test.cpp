// The kernel's route table and per-process stat text, read without the files.
#include <gtest/gtest.h>

#include "proc_text.h"

namespace kv::platform {
namespace {

constexpr const char* kHeader = "Iface\tDestination\tGateway \tFlags\tRefCnt\tUse\tMetric\tMask\t\tMTU\tWindow\tIRTT\n";

TEST(KernelRouteTable, KeepsOnlyDefaultRoutesThatAreUp) {
  const std::string table = std::string(kHeader) +
                            "eth0\t00000000\t0101A8C0\t0003\t0\t0\t100\t00000000\t0\t0\t0\n"   // via 192.168.1.1
                            "wg0\t00000000\t0101A8C0\t0001\t0\t0\t50\t00000000\t0\t0\t0\n"     // on-link: no gateway
                            "eth0\t0001A8C0\t00000000\t0001\t0\t0\t0\t00FFFFFF\t0\t0\t0\n"     // not a default
                            "eth1\t00000000\t0102A8C0\t0002\t0\t0\t10\t00000000\t0\t0\t0\n"    // down
                            "eth2\t00000000\tnot-hex\t0003\n"                                  // cut short
                            "\n";
  auto routes = defaultRoutesFromTable(table, {{"eth0", "192.168.1.10"}});
  EXPECT_EQ(routes, (std::vector<DefaultRoute>{{"192.168.1.1", "192.168.1.10", "100"}, {"0.0.0.0", "", "50"}}));
  EXPECT_TRUE(defaultRoutesFromTable("", {}).empty());
  // The first line is always the column names, even when it looks like a route.
  EXPECT_TRUE(defaultRoutesFromTable("eth0\t00000000\t0101A8C0\t0003\t0\t0\t100\t00000000\n", {}).empty());
}

TEST(ProcessStat, FieldsStartAfterTheLastParenthesisOfTheName) {
  auto fields = statFieldsOf("42 (a (b) c) S 7 42 42 0 -1 4194560 1\n");
  ASSERT_TRUE(fields);
  EXPECT_EQ(*fields, (std::vector<std::string>{"S", "7", "42", "42", "0", "-1", "4194560", "1"}));
  EXPECT_FALSE(statFieldsOf("42 no name here"));
  EXPECT_EQ(statFieldsOf("42 (x)"), std::vector<std::string>{});
}

}  // namespace
}  // namespace kv::platform
