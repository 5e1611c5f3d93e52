/*
 * Integration tests of the privileged tun helper, run as a separate root process. Its socket,
 * state folder and core folder are in a temporary folder, and it runs inside a private network
 * namespace where a TUN adapter, kvgw0, serves as the gateway. Each client runs in a forked child
 * that drops to a given uid and gid, runs a body, reports one line through a pipe, and then pauses
 * until the test kills it, so the test decides when the connection ends; `TearDown` kills and
 * reaps those children and deletes kvgw0. The cases check that the helper undoes routes and ends
 * cores left by a dropped client or at SIGTERM, refuses users outside the group even through a
 * world-writable socket, answers malformed frames, and at start takes back routes recorded by an
 * earlier run. `HelperCoreTest` adds a helper given a core pack URL from a test panel.
 */
#include <grp.h>
#include <sys/socket.h>
#include <sys/stat.h>
#include <sys/un.h>
#include <sys/wait.h>
#include <unistd.h>

#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include <chrono>
#include <csignal>
#include <cstring>
#include <memory>
#include <string>

#include "app/deployment.h"
#include "panel.h"
#include "platform/child_process.h"
#include "platform/command.h"
#include "sysnet/change_record.h"
#include "support/private_network.h"
#include "support/temp_dir.h"
#include "support/wait.h"
#include "tunhelper/helper_client.h"
#include "tunhelper/tun_steps.h"

namespace kv::tunhelper {
namespace {

using ::testing::HasSubstr;

// Runs before main, while the process has one thread; every case runs in a process of its own.
const std::string kNetworkProblem = test::enterPrivateNetwork();

// The helper's group in these tests: "nogroup" holds the user "nobody" (65534) and not "daemon" (1).
constexpr uid_t kMember = 65534;
constexpr gid_t kMemberGroup = 65534;
constexpr uid_t kOutsider = 1;
constexpr gid_t kOutsiderGroup = 1;
constexpr const char* kNode = "203.0.113.7";
constexpr const char* kGateway = "10.77.0.2";

std::string routes() { return platform::runCapture("ip", {"-4", "route", "show", "table", "main"}).output; }
// A plain substring test on the text of `ip route`.
bool routeTo(const std::string& address) { return routes().find(address) != std::string::npos; }

class HelperTest : public ::testing::Test {
 protected:
  void SetUp() override {
    // An empty message means the process entered its private network.
    if (!kNetworkProblem.empty()) GTEST_SKIP() << kNetworkProblem;
    if (::getuid() != 0) GTEST_SKIP() << "the helper and its users need root";
    if (!::getgrnam("nogroup")) GTEST_SKIP() << "no group nogroup on this machine";
    // A gateway to route through: the namespace has only its loopback adapter, and this
    // kernel may lack dummy and veth adapters, never TUN.
    for (const auto& step : std::vector<std::vector<std::string>>{{"tuntap", "add", "kvgw0", "mode", "tun"},
                                                                  {"address", "add", "10.77.0.1/24", "dev", "kvgw0"},
                                                                  {"link", "set", "kvgw0", "up"}}) {
      auto outcome = platform::runCapture("ip", step);
      ASSERT_TRUE(outcome.ok()) << outcome.output;
    }
    ::chmod(dir_.path().c_str(), 0755);  // other users reach the socket inside
  }

  // Arguments in `extra` go after the fixed ones; the function returns only once the socket file
  // exists, so clients that connect afterwards do not race the helper's start.
  void startHelper(std::vector<std::string> extra = {}) {
    std::vector<std::string> arguments{"--socket", socket_.string(), "--state", (dir_ / "state").string(),
                                       "--group", "nogroup", "--core-dir", (dir_ / "core").string()};
    arguments.insert(arguments.end(), extra.begin(), extra.end());
    auto child = platform::ChildProcess::start({KV_HELPER_EXE, arguments, {}, false, dir_ / "helper.log"});
    ASSERT_TRUE(child) << child.error().message;
    helper_ = std::move(child).value();
    ASSERT_TRUE(test::waitFor([&] { return std::filesystem::exists(socket_); })) << log();
  }

  std::string log() const { return test::readFile(dir_ / "helper.log"); }

  // A client in a process of its own as `uid`/`gid`; it runs `body` and then waits to be
  // killed, so the test decides how its connection ends. Returns the child's pid once
  // `body` has reported, and what it reported.
  std::pair<pid_t, std::string> clientAs(uid_t uid, gid_t gid,
                                         const std::function<std::string(const std::filesystem::path&)>& body) {
    // The child reports through this pipe as one line ending in '\n'; the parent reads up to that
    // newline.
    int report[2];
    EXPECT_EQ(::pipe(report), 0);
    const pid_t pid = ::fork();
    if (pid == 0) {
      ::close(report[0]);
      std::string said = "could not become the user";
      // Supplementary groups and the gid are dropped while still root, since once the uid is
      // changed the process may no longer change its groups; if any step fails, the body never
      // runs.
      if (::setgroups(0, nullptr) == 0 && ::setgid(gid) == 0 && ::setuid(uid) == 0) said = body(socket_);
      said.push_back('\n');
      (void)!::write(report[1], said.data(), said.size());
      ::pause();
      ::_exit(0);
    }
    ::close(report[1]);
    std::string said;
    char c = 0;
    while (::read(report[0], &c, 1) == 1 && c != '\n') said.push_back(c);
    ::close(report[0]);
    // Kept so that `TearDown` kills and reaps every child, which also ends its connection.
    children_.push_back(pid);
    return {pid, said};
  }

  void TearDown() override {
    for (pid_t pid : children_) {
      ::kill(pid, SIGKILL);
      ::waitpid(pid, nullptr, 0);
    }
    // Cases that share one process (a filter naming several) share its namespace too.
    (void)platform::runCapture("ip", {"tuntap", "del", "kvgw0", "mode", "tun"});
  }

  test::TempDir dir_;
  std::filesystem::path socket_ = dir_ / "helper.sock";
  std::unique_ptr<platform::ChildProcess> helper_;
  std::vector<pid_t> children_;
};

// Adds the node's host route through the helper and reports the outcome.
std::string addNodeRoute(const std::filesystem::path& socket) {
  auto client = HelperClient::connect(socket);
  if (!client) return "connect: " + client.error().message;
  auto outcome = client.value()->runTunCommand(helperTunCommands().addHostRoute(kNode, kGateway));
  if (!outcome.ok()) return "route: " + outcome.error->message;
  // Releasing without deleting keeps the client's destructor from closing the connection before
  // the test kills the process.
  client.value().release();  // the connection stays open until the process is killed
  return "ok";
}

TEST_F(HelperTest, AMemberSetsARouteAndAClientKilledMidConnectionLeavesNone) {
  startHelper();
  auto [pid, said] = clientAs(kMember, kMemberGroup, addNodeRoute);
  ASSERT_EQ(said, "ok") << log();
  EXPECT_TRUE(routeTo(kNode)) << routes();

  const auto killed = std::chrono::steady_clock::now();
  ::kill(pid, SIGKILL);
  // The helper has to notice the closed connection by itself and remove the route.
  ASSERT_TRUE(test::waitFor([] { return !routeTo(kNode); })) << routes() << log();
  const auto took = std::chrono::duration_cast<std::chrono::milliseconds>(std::chrono::steady_clock::now() - killed);
  std::printf("route removed %lld ms after the client was killed\n", static_cast<long long>(took.count()));
  EXPECT_THAT(log(), HasSubstr("客户端已断开，撤销它留下的系统改动"));
}

TEST_F(HelperTest, AUserOutsideTheGroupIsRefusedByThePeerCheckEvenThroughAnOpenSocket) {
  startHelper();
  ::chmod(socket_.c_str(), 0666);  // as if the file's mode were wrong: the helper still checks
  auto [pid, said] = clientAs(kOutsider, kOutsiderGroup, addNodeRoute);
  EXPECT_THAT(said, HasSubstr("无权使用 KelvoraVPN 辅助服务")) << log();
  EXPECT_FALSE(routeTo(kNode)) << routes();
  EXPECT_THAT(log(), HasSubstr("不在其用户组中"));
}

TEST_F(HelperTest, TheSocketItselfLetsInOnlyRootAndTheGroup) {
  startHelper();
  struct stat info {};
  ASSERT_EQ(::stat(socket_.c_str(), &info), 0);
  // Only the permission bits are compared: 0660 lets in the owner and the group, and the group
  // must be nogroup (65534).
  EXPECT_EQ(info.st_mode & 0777U, 0660U);
  EXPECT_EQ(info.st_gid, kMemberGroup);
}

// Raw frames, as a client that does not speak the protocol sends them.
int rawConnection(const std::filesystem::path& socket) {
  sockaddr_un address{};
  address.sun_family = AF_UNIX;
  // `address` is zeroed and at most size minus one bytes are copied, so the path stays terminated.
  std::strncpy(address.sun_path, socket.c_str(), sizeof address.sun_path - 1);
  const int fd = ::socket(AF_UNIX, SOCK_STREAM | SOCK_CLOEXEC, 0);
  // NOLINTNEXTLINE(cppcoreguidelines-pro-type-reinterpret-cast): connect takes every address family as sockaddr
  EXPECT_EQ(::connect(fd, reinterpret_cast<const sockaddr*>(&address), sizeof address), 0);
  return fd;
}

std::string readAll(int fd) {
  std::string bytes;
  char buffer[4096];
  // Ends when `recv` returns 0, once the helper has closed, or -1 on an error.
  for (ssize_t n; (n = ::recv(fd, buffer, sizeof buffer, 0)) > 0;) bytes.append(buffer, static_cast<std::size_t>(n));
  return bytes;
}

TEST_F(HelperTest, MalformedRequestsAreAnsweredAndAnOversizedOneEndsTheConnection) {
  startHelper();
  const int fd = rawConnection(socket_);
  const std::string requests = frame("not json") + frame(R"({"v":1,"op":"tun","step":"addHostRoute",)"
                                                         R"("address":"1.2.3.4; reboot","gateway":"10.77.0.2"})");
  ASSERT_EQ(::send(fd, requests.data(), requests.size(), 0), static_cast<ssize_t>(requests.size()));
  // Sent raw, without `frame`, after the two requests; the test expects a third error reply and
  // the helper closing the connection, which ends `readAll`.
  const std::string tooLong{'\x7f', '\xff', '\xff', '\xff'};
  ASSERT_EQ(::send(fd, tooLong.data(), tooLong.size(), 0), 4);
  const std::string answered = readAll(fd);  // ends when the helper closes the connection
  ::close(fd);
  // Splits the replies back into messages; each must parse and fail, in the order the requests
  // were sent.
  FrameReader reader;
  reader.append(answered);
  std::vector<std::string> errors;
  while (auto message = reader.next()) {
    auto reply = parseReply(*message);
    ASSERT_TRUE(reply) << *message;
    EXPECT_FALSE(reply.value().ok);
    errors.push_back(reply.value().error);
  }
  EXPECT_THAT(errors, ::testing::ElementsAre(HasSubstr("不是 JSON 对象"), HasSubstr("address 不是 IPv4 地址"),
                                             HasSubstr("请求过长")));
  EXPECT_FALSE(routeTo("1.2.3.4")) << routes();
}

TEST_F(HelperTest, AtItsStartTheHelperTakesBackTheRoutesAnEarlierRunLeft) {
  // Added directly with `ip`, as if left behind by a helper that ended without cleaning up.
  ASSERT_TRUE(platform::runCapture("ip", {"route", "add", std::string(kNode) + "/32", "via", kGateway, "metric", "1"}).ok());
  std::filesystem::create_directories(dir_ / "state");
  {
    // Lists kNode as a host route in the state folder the helper is given, and is destroyed before
    // the helper starts.
    sysnet::ChangeRecord left(dir_ / "state" / sysnet::kChangeRecordFileName);
    left.update([](sysnet::SystemChanges& changes) { changes.hostRoutes = {kNode}; });
  }
  startHelper();
  EXPECT_TRUE(test::waitFor([] { return !routeTo(kNode); })) << routes() << log();
  // The record file is removed once its routes have been taken back.
  EXPECT_FALSE(std::filesystem::exists(dir_ / "state" / sysnet::kChangeRecordFileName));
}

TEST_F(HelperTest, EndedByTheSystemTheHelperTakesBackWhatItsClientChanged) {
  startHelper();
  auto [pid, said] = clientAs(kMember, kMemberGroup, addNodeRoute);
  ASSERT_EQ(said, "ok") << log();
  ::kill(helper_->pid(), SIGTERM);
  // An exit code of 0 after SIGTERM, with the route gone, shows the helper undid the client's
  // change before it ended.
  EXPECT_EQ(helper_->wait(), 0) << log();
  EXPECT_FALSE(routeTo(kNode)) << routes() << log();
}

// The core as a desktop user starts it: through the helper, its output in a file the user owns.
class HelperCoreTest : public HelperTest {
 protected:
  void SetUp() override {
    HelperTest::SetUp();
    // `GTEST_SKIP` in the base `SetUp` only returns from that function, so the skip has to be
    // checked here before going on.
    if (IsSkipped()) return;
    test::writeFile(console_, "");
    // Made the member's own so the core's output goes to a file the desktop user owns.
    ASSERT_EQ(::chown(console_.c_str(), kMember, kMemberGroup), 0);
    // The helper fetches its core from the test panel's pack URL.
    startHelper({"--core-pack-url", panel_.packUrl()});
  }

  // Starts a core with `config` as the member and reports its pid, or the refusal.
  std::pair<pid_t, std::string> startCoreAsMember(const std::string& config) {
    return clientAs(kMember, kMemberGroup, [this, config](const std::filesystem::path& socket) -> std::string {
      auto helper = std::make_shared<HelperClient>(socket);
      HelperCoreLauncher launcher(helper);
      // The executable path named here is checked below not to be the one that runs.
      platform::ChildSpec spec{"/anything/the/user/names", {"run", "-c", "stdin:"}, {}, false, console_};
      auto core = launcher.startWithInput(spec, config);
      if (!core) return "refused: " + core.error().message;
      // Kept, with the connection, until the test kills this process.
      static std::shared_ptr<core::CoreChild> running;
      running = std::move(core).value();
      return std::to_string(running->pid());
    });
  }

  std::string console() const { return test::readFile(console_); }

  test::Panel panel_{KV_COREPACK_ZIP};
  std::filesystem::path console_ = dir_ / "console.log";
};

bool processRuns(int pid) {
  const std::string stat = test::readFile("/proc/" + std::to_string(pid) + "/stat");
  const auto close = stat.rfind(')');
  // The state letter follows ") " after the command name; `rfind` finds the last ')' because the
  // name itself may contain one. For "1234 (xray) S ..." the letter at close + 2 is 'S'. A zombie
  // ('Z') or a missing file counts as not running.
  return close != std::string::npos && close + 2 < stat.size() && stat[close + 2] != 'Z';
}
bool adapterExists(const char* name) { return platform::runCapture("ip", {"link", "show", name}).ok(); }

TEST_F(HelperCoreTest, AMemberRunsTheVerifiedCoreAsRootAndKillingTheClientEndsItWithinASecond) {
  const std::string config =
      R"({"log":{"loglevel":"warning","access":"none"},"inbounds":[{"protocol":"tun","tag":"tun",)"
      R"("settings":{"name":"xray0","MTU":1500}}],"outbounds":[{"protocol":"freedom","tag":"direct"}]})";
  auto [client, said] = startCoreAsMember(config);
  // A reply of digits only is the pid; anything else is a refusal or a failure to become the user.
  ASSERT_THAT(said, ::testing::MatchesRegex("[0-9]+")) << said << log();
  const int core = std::stoi(said);

  std::error_code ignored;
  const auto image = std::filesystem::read_symlink("/proc/" + said + "/exe", ignored);
  // The executable must be the `xray` in the helper's core folder, below the first 16 characters
  // of the pinned pack hash.
  EXPECT_EQ(image, dir_ / "core" / app::pinnedCorePackSha256().substr(0, 16) / "xray")
      << "the helper ran its own unpacked core, not the path the user named";
  ASSERT_TRUE(test::waitFor([&] { return console().find("started") != std::string::npos; })) << console() << log();
  EXPECT_THAT(console(), HasSubstr("tun adapter xray0 up")) << "the core runs with the rights to make its adapter";
  EXPECT_TRUE(adapterExists("xray0"));

  const auto killed = std::chrono::steady_clock::now();
  ::kill(client, SIGKILL);
  // Both the core process and its xray0 adapter have to be gone.
  ASSERT_TRUE(test::waitFor([&] { return !processRuns(core) && !adapterExists("xray0"); })) << log();
  const auto took = std::chrono::duration_cast<std::chrono::milliseconds>(std::chrono::steady_clock::now() - killed);
  std::printf("core and adapter gone %lld ms after the client was killed\n", static_cast<long long>(took.count()));
  EXPECT_THAT(log(), HasSubstr("结束客户端留下的内核"));
}

TEST_F(HelperCoreTest, AConfigurationThatWouldReachAFileAsRootIsRefusedAndNothingRuns) {
  // The access log names a file path rather than the console, which the helper must refuse before
  // anything starts.
  auto [client, said] = startCoreAsMember(R"({"log":{"access":"/etc/cron.d/kv"},"inbounds":[]})");
  EXPECT_EQ(said, "refused: 内核配置的日志只能写到控制台") << log();
  EXPECT_FALSE(std::filesystem::exists("/etc/cron.d/kv"));
  EXPECT_THAT(log(), HasSubstr("内核启动失败：内核配置的日志只能写到控制台"));
}

}  // namespace
}  // namespace kv::tunhelper
