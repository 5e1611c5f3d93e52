// Real adapters and routes, in a network namespace each case makes for itself. The outer
// case builds the namespace and runs this program again inside it ("ip netns exec"),
// where the matching InNamespace case does the work; the host's tables are never touched.
#include <gtest/gtest.h>
#include <unistd.h>

#include <algorithm>
#include <atomic>
#include <filesystem>
#include <sstream>

#include "platform/adapters.h"
#include "platform/command.h"
#include "platform/routes.h"
#include "sysnet/adapters.h"
#include "sysnet/tun_routing.h"

namespace kv::sysnet {
namespace {

// Set only on the inner run; its presence alone decides whether the InNamespace cases run or skip.
constexpr const char* kInsideVariable = "KV_SYSNET_NETNS";
constexpr const char* kNodeAddress = "198.51.100.20";
constexpr const char* kApiAddress = "198.51.100.30";
constexpr const char* kGateway = "10.77.0.1";
constexpr const char* kPhysicalAddress = "10.77.0.2";

std::vector<std::string> lines(const std::string& text) {
  std::vector<std::string> result;
  std::istringstream in(text);
  for (std::string line; std::getline(in, line);) {
    while (!line.empty() && line.back() == ' ') line.pop_back();
    if (!line.empty()) result.push_back(line);
  }
  return result;
}

// A failing command is a non-fatal test failure; its output is returned either way.
std::string must(const std::string& program, const std::vector<std::string>& arguments) {
  auto ran = platform::runCapture(program, arguments);
  EXPECT_TRUE(ran.ok()) << program << ": " << (ran.error ? ran.error->message : "") << " " << ran.output;
  return ran.output;
}

// The routes of the namespace, without those the kernel derives from addresses.
std::vector<std::string> routeTable() {
  // IPv4 only and the main table only; rows marked "proto kernel" are filtered out below.
  auto all = lines(must("ip", {"-4", "route", "show", "table", "main"}));
  all.erase(std::remove_if(all.begin(), all.end(),
                           [](const std::string& line) { return line.find("proto kernel") != std::string::npos; }),
            all.end());
  return all;
}

// A TUN device without a reader shows its routes as "linkdown"; that is not what is checked.
bool has(const std::vector<std::string>& table, const std::string& line) {
  return std::any_of(table.begin(), table.end(), [&](const std::string& row) {
    return row == line || row == line + " linkdown";
  });
}

// The namespace of one case, with a veth pair as the physical side and a TUN "xray0". The
// gateway lies beyond phys0; it need not answer, only be reachable on that link.
class Namespace {
 public:
  explicit Namespace(std::string name) : name_(std::move(name)) {
    // If the namespace cannot be made, nothing else runs and the destructor deletes nothing.
    made_ = platform::runCapture("ip", {"netns", "add", name_}).ok();
    if (!made_) return;
    in({"link", "set", "lo", "up"});
    in({"link", "add", "phys0", "type", "veth", "peer", "name", "gw0"});
    in({"address", "add", std::string(kPhysicalAddress) + "/24", "dev", "phys0"});
    in({"link", "set", "phys0", "up"});
    in({"link", "set", "gw0", "up"});
    // Metric 100 is the default route that defaultRoutes and physicalGatewayMetric must find.
    in({"route", "add", "default", "via", kGateway, "dev", "phys0", "metric", "100"});
    // A route of nobody else's making that setup and teardown must leave as it is.
    in({"route", "add", "192.0.2.0/24", "via", kGateway, "metric", "5"});
    // As the core would: the adapter exists and is up.
    in({"tuntap", "add", "xray0", "mode", "tun"});
    in({"link", "set", "xray0", "up"});
    // Another program's adapter that competes for routes.
    in({"link", "add", "clash0", "type", "veth", "peer", "name", "cpeer"});
    in({"link", "set", "clash0", "up"});
    in({"link", "set", "cpeer", "up"});
  }
  ~Namespace() {
    // Deleting the namespace removes the devices and routes made in it.
    if (made_) (void)platform::runCapture("ip", {"netns", "delete", name_});
  }
  Namespace(const Namespace&) = delete;
  Namespace& operator=(const Namespace&) = delete;

  bool made() const { return made_; }
  const std::string& name() const { return name_; }

  void in(std::vector<std::string> arguments) {
    // "-n name" makes every ip command act inside this namespace.
    arguments.insert(arguments.begin(), {"-n", name_});
    must("ip", arguments);
  }

 private:
  std::string name_;
  bool made_ = false;
};

std::string uniqueName() {
  static std::atomic<int> counter{0};
  // The pid keeps names apart between test processes, and the counter between cases of one
  // process.
  return "kvsysnet-" + std::to_string(::getpid()) + "-" + std::to_string(counter++);
}

// Runs `innerCase` of this program inside a fresh namespace and fails when it fails.
void runInside(const std::string& innerCase, const std::vector<std::string>& extraSetup = {}) {
  if (::geteuid() != 0) GTEST_SKIP() << "needs root to make network namespaces and TUN devices";
  if (!std::filesystem::exists("/dev/net/tun")) GTEST_SKIP() << "no /dev/net/tun on this machine";
  Namespace ns(uniqueName());
  ASSERT_TRUE(ns.made()) << "could not make network namespace " << ns.name();
  // Runs after the base setup, e.g. a default route through xray0 before the inner case starts.
  if (!extraSetup.empty()) ns.in(extraSetup);

  // The path of this very test program, run again inside the namespace.
  const std::string self = std::filesystem::read_symlink("/proc/self/exe").string();
  // ip netns exec runs env, which sets the marker variable and starts this program filtered to the
  // one InNamespace case, with a 120 s limit.
  auto ran = platform::runCapture(
      "ip", {"netns", "exec", ns.name(), "env", std::string(kInsideVariable) + "=" + ns.name(), self,
             "--gtest_filter=InNamespace." + innerCase},
      Milliseconds{120'000});
  EXPECT_TRUE(ran.ok()) << ran.output;
  // A zero exit is not enough: an inner case that skipped or matched nothing would exit 0 too, so
  // one passed test must be reported.
  EXPECT_NE(ran.output.find("[  PASSED  ] 1 test"), std::string::npos) << ran.output;
}

bool insideNamespace() { return std::getenv(kInsideVariable) != nullptr; }

// static_assert(true) makes a semicolon after the macro required and harmless.
#define KV_ONLY_INSIDE()                                                              \
  if (!insideNamespace()) GTEST_SKIP() << "runs inside the namespace of NetnsRouting"; \
  static_assert(true)

TEST(NetnsRouting, AdaptersAndDefaultRoutes) { runInside("AdaptersAndDefaultRoutes"); }
TEST(NetnsRouting, SetupAndTeardownTouchOnlyTheirOwnRoutes) { runInside("SetupAndTeardownTouchOnlyTheirOwnRoutes"); }
TEST(NetnsRouting, CoreDefaultRouteIsLeftToTheCore) {
  // The added route plays the core's own default route through xray0 at metric 1.
  runInside("CoreDefaultRouteIsLeftToTheCore", {"route", "add", "default", "dev", "xray0", "metric", "1"});
}

TEST(InNamespace, AdaptersAndDefaultRoutes) {
  KV_ONLY_INSIDE();
  auto adapters = platform::enumAdapters();
  auto find = [&](const std::string& name) {
    auto found = std::find_if(adapters.begin(), adapters.end(), [&](const auto& a) { return a.Name == name; });
    EXPECT_NE(found, adapters.end()) << name;
    return found == adapters.end() ? AdapterInfo{} : *found;
  };
  AdapterInfo lo = find("lo");
  EXPECT_EQ(lo.IfType, platform::kIfTypeLoopback);
  // The IPv6 loopback is expected in full, uncompressed form.
  EXPECT_EQ(lo.IPs, (std::vector<std::string>{"127.0.0.1", "0000:0000:0000:0000:0000:0000:0000:0001"}));
  AdapterInfo phys = find("phys0");
  EXPECT_EQ(phys.IfType, platform::kIfTypeEthernet);
  EXPECT_EQ(phys.Desc, "veth");
  EXPECT_TRUE(phys.Up);
  ASSERT_FALSE(phys.IPs.empty());
  EXPECT_EQ(phys.IPs.front(), kPhysicalAddress);
  AdapterInfo tun = find("xray0");
  EXPECT_EQ(tun.IfType, platform::kIfTypeTunnel);
  EXPECT_EQ(tun.Desc, "tun");
  // The index must match the kernel's own, read from sysfs.
  EXPECT_EQ(std::to_string(tun.Index), lines(must("cat", {"/sys/class/net/xray0/ifindex"})).at(0));
  EXPECT_TRUE(std::is_sorted(adapters.begin(), adapters.end(),
                             [](const auto& a, const auto& b) { return a.Index < b.Index; }));

  // Upper-case "XRAY0" must still find the adapter named "xray0".
  auto index = tunInterfaceIndex("XRAY0");
  ASSERT_TRUE(index);
  EXPECT_EQ(index.value(), tun.Index);

  EXPECT_EQ(platform::defaultRoutes(), (std::vector<DefaultRoute>{{kGateway, kPhysicalAddress, "100"}}));
  EXPECT_EQ(physicalInterfaceName(), "phys0");
  EXPECT_EQ(physicalGatewayMetric(), (GatewayMetric{kGateway, 100}));
  // Only clash0 is reported as a conflict, with its type.
  EXPECT_EQ(detectTunConflicts(), (std::vector<TunConflict>{{"clash0", "veth"}}));
}

TunRoutingDeps namespaceDeps() {
  TunRoutingDeps deps = systemTunRoutingDeps(kApiAddress, [](int) { return std::string("无输出"); });
  return deps;
}

TEST(InNamespace, SetupAndTeardownTouchOnlyTheirOwnRoutes) {
  KV_ONLY_INSIDE();
  const auto before = routeTable();
  // A fresh router has no routes on record, so the teardown right below must change nothing.
  TunRouter router(namespaceDeps());

  // Nothing remembered yet: no change at all.
  router.teardownTunRouting();
  EXPECT_EQ(routeTable(), before);

  ASSERT_TRUE(router.setupTunRouting(kNodeAddress));
  EXPECT_NE(must("ip", {"-4", "address", "show", "dev", "xray0"}).find("inet 26.26.26.1/30"), std::string::npos);
  auto during = routeTable();
  EXPECT_TRUE(has(during, "default dev xray0 scope link metric 1")) << must("ip", {"route"});
  // Each of these four hosts must be pinned via the physical gateway at metric 1.
  for (std::string address : {kNodeAddress, kApiAddress, "223.5.5.5", "119.29.29.29"}) {
    EXPECT_TRUE(has(during, address + " via " + kGateway + " dev phys0 metric 1")) << address;
  }
  // Five routes in all: the default through xray0 plus the four host routes.
  EXPECT_EQ(during.size(), before.size() + 5);

  router.teardownTunRouting();
  EXPECT_EQ(routeTable(), before);
}

TEST(InNamespace, CoreDefaultRouteIsLeftToTheCore) {
  KV_ONLY_INSIDE();
  const auto before = routeTable();
  // The setup step added the core's default route before this case started.
  ASSERT_TRUE(has(before, "default dev xray0 scope link metric 1"));
  TunRouter router(namespaceDeps());

  // Setup fails because its own default route cannot be added over the core's, yet the host route
  // below was already in place.
  auto result = router.setupTunRouting(kNodeAddress);
  ASSERT_FALSE(result);
  EXPECT_EQ(result.error().message, "默认路由添加失败，流量不会走隧道");
  EXPECT_TRUE(has(routeTable(), std::string("223.5.5.5 via ") + kGateway + " dev phys0 metric 1"));

  router.teardownTunRouting();
  // Teardown removes only what this router added, so the core's default route stays.
  EXPECT_EQ(routeTable(), before);
}

}  // namespace
}  // namespace kv::sysnet
