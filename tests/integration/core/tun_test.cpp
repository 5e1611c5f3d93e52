// The stand-in core makes the TUN adapter its configuration names, inside a
// network namespace of the test's own so the host's network is untouched.
#include <gtest/gtest.h>
#include <unistd.h>

#include <nlohmann/json.hpp>

#include "platform/child_process.h"
#include "support.h"

namespace kv::test {
namespace {

TEST(StandInCore, CreatesTheTunAdapterAndKeepsItUpUntilKilled) {
  if (::geteuid() != 0) GTEST_SKIP() << "needs root to make a network namespace and a TUN adapter";
  if (!std::filesystem::exists("/usr/bin/unshare")) GTEST_SKIP() << "needs unshare (util-linux)";
  TempDir dir;
  nlohmann::json config = nlohmann::json::parse(R"({
    "inbounds": [{"tag": "tun", "protocol": "tun", "settings": {"name": "xray0", "MTU": 1500, "userLevel": 8,
                  "gateway": ["26.26.26.1/30"], "dns": ["1.1.1.1"], "autoSystemRoutingTable": ["0.0.0.0/0"]}}],
    "outbounds": [{"tag": "proxy", "protocol": "vless", "settings": {"vnext": [{"address": "127.0.0.1", "port": 10086,
                   "users": [{"id": "5f3c1e8a-9b2d-4c7e-8a1f-2d6b0c9e4f71", "encryption": "none"}]}]}},
                  {"tag": "direct", "protocol": "freedom"}]})");
  writeFile(dir / "config.json", config.dump());
  // In the namespace: start the core, wait for its readiness line, show the link.
  const std::string script =
      "\"$0\" run -c config.json > core.out 2>&1 & "
      "for i in $(seq 200); do grep -q started core.out && break; sleep 0.05; done; "
      "ip -o link show xray0 > link.txt 2>&1; kill -9 $!; wait; ip -o link show xray0 > after.txt 2>&1; true";
  auto child = platform::ChildProcess::start(platform::ChildSpec{
      "/usr/bin/unshare", {"-n", "/bin/sh", "-c", script, KV_TESTCORE_PATH}, dir.path(), false, {}});
  ASSERT_TRUE(child) << child.error().message;
  EXPECT_EQ(child.value()->wait(), 0);
  std::string link = readFile(dir / "link.txt");
  EXPECT_NE(link.find("xray0"), std::string::npos) << link << readFile(dir / "core.out");
  EXPECT_NE(link.find(",UP"), std::string::npos) << link;
  EXPECT_NE(readFile(dir / "after.txt").find("does not exist"), std::string::npos);
}

}  // namespace
}  // namespace kv::test
