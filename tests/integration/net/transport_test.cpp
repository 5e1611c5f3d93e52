// The transport's settings against the reference panel over real HTTPS: redirects, trust,
// limits, the receiver and a socket opened by the caller.
#include <arpa/inet.h>
#include <netinet/in.h>
#include <poll.h>
#include <sys/socket.h>
#include <unistd.h>

#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include <atomic>
#include <cerrno>
#include <chrono>
#include <cstdlib>
#include <thread>

#include "integration/api/panel_process.h"
#include "net/transport.h"
#include "net/url.h"

namespace kv::test {
namespace {

using ::testing::HasSubstr;
using Seconds = std::chrono::seconds;

// A bare GET with no headers and no body.
net::Request get(const std::string& url) { return net::Request{.method = "GET", .url = url, .headers = {}, .body = {}}; }

// An empty text leaves only the library bundle's roots, which the trust cases below rely on.
net::TrustAnchors trusting(std::string pem) {
  return net::TrustAnchors{.systemRoots = net::SystemRoots::libraryBundleWhenPresent, .privateCaPem = std::move(pem)};
}

// Only the whole-exchange limit is set; every other setting keeps its default.
net::RequestSettings limitedTo(std::chrono::milliseconds total) {
  net::RequestSettings settings;
  settings.limits.total = total;
  return settings;
}

// A TCP connection to the panel's port on loopback made the way a dialer of the caller's own
// makes it: a non-blocking connect, waited for until the socket is writable. The panel listens
// on 127.0.0.1.
platform::NativeSocket dialLoopback(int port) {
  // Non-blocking, so connect returns at once and the wait below is done with poll.
  const int socket = ::socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC | SOCK_NONBLOCK, 0);
  if (socket < 0) return platform::kNoSocket;
  sockaddr_in address{};
  address.sin_family = AF_INET;
  address.sin_port = htons(static_cast<std::uint16_t>(port));
  address.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
  // A non-blocking connect either completes at once or reports EINPROGRESS; any other errno means
  // it never started.
  const bool started = ::connect(socket, reinterpret_cast<const sockaddr*>(&address), sizeof address) == 0 ||
                       errno == EINPROGRESS;
  // Writability only says the connect attempt ended; SO_ERROR below tells whether it succeeded.
  pollfd writable{socket, POLLOUT, 0};
  int error = 0;
  socklen_t length = sizeof error;
  // The wait is capped at 5000 ms. Each failure path closes the descriptor, so the caller gets
  // either a connected socket or kNoSocket.
  if (!started || ::poll(&writable, 1, 5000) != 1 ||
      ::getsockopt(socket, SOL_SOCKET, SO_ERROR, &error, &length) != 0 || error != 0) {
    ::close(socket);
    return platform::kNoSocket;
  }
  return socket;
}

int portOf(const std::string& url) {
  auto authority = net::authorityOf(url);
  if (!authority) throw std::runtime_error(authority.error().message);
  return std::stoi(authority.value().substr(authority.value().rfind(':') + 1));
}

// Each test starts its own panel with freshly built certificates; panel is declared before
// bootstrap so it exists when the URL is built.
class TransportTest : public ::testing::Test {
 protected:
  PanelProcess panel{buildCerts()};
  const std::string bootstrap = panel.primary() + "/bootstrap";
};

// With 10 redirects allowed the 302 is followed to /bootstrap and gives 200; with 0 the 302 itself
// is returned as a successful answer, not an error.
TEST_F(TransportTest, RedirectIsFollowedOnlyWhenTheSettingsAllowIt) {
  struct Case {
    const char* name;
    int redirects;
    int status;
  };
  const std::vector<Case> cases = {
      {"followed", 10, 200},
      {"refused: the redirect is the answer", 0, 302},
  };
  net::Transport transport(trusting(panel.caPem()));
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    // Rules are cleared each round so a redirect rule left unused by an earlier case cannot answer
    // in this one.
    panel.control("POST", "/rules/clear");
    // "times": 1 makes the redirect fire once, so the followed request to /bootstrap gets the
    // normal answer.
    panel.addRule({{"path", "/redirected"}, {"times", 1}, {"status", 302}, {"headers", {{"Location", bootstrap}}}});
    net::RequestSettings settings = limitedTo(Seconds(30));
    settings.redirects = c.redirects;
    auto answer = transport.send(get(panel.primary() + "/redirected"), settings);
    ASSERT_TRUE(answer.ok()) << answer.error().message;
    EXPECT_EQ(answer.value().status, c.status);
  }
}

TEST_F(TransportTest, OnlyTheGivenAnchorsAreTrusted) {
  TempDir foreignDir;
  const PanelCerts foreign = makeForeignCerts(foreignDir);
  struct Case {
    const char* name;
    net::TrustAnchors anchors;
    bool trusted;
  };
  const std::vector<Case> cases = {
      {"the panel's private CA", trusting(panel.caPem()), true},
      {"the system's roots alone", trusting(""), false},
      {"another private CA", trusting(readFile(foreign.ca)), false},
      {"a private CA text without a certificate", trusting("-----BEGIN CERTIFICATE-----\nnone\n"), false},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    // Anchors are fixed when the transport is built, so each case needs its own transport.
    net::Transport transport(c.anchors);
    auto answer = transport.send(get(bootstrap), limitedTo(Seconds(30)));
    // The error text is read only when the send failed.
    EXPECT_EQ(answer.ok(), c.trusted) << (answer ? "" : answer.error().message);
  }
}

TEST_F(TransportTest, UnreadablePrivateCaIsToldBeforeAnyExchange) {
  // An empty private CA counts as readable; only text that does not parse as a certificate is
  // reported.
  EXPECT_TRUE(net::Transport(trusting("")).privateCaReadable());
  EXPECT_TRUE(net::Transport(trusting(panel.caPem())).privateCaReadable());
  EXPECT_FALSE(net::Transport(trusting("not a certificate")).privateCaReadable());
}

// OpenSSL's defaults honour SSL_CERT_FILE, libcurl's built-in bundle does not.
TEST_F(TransportTest, OpenSslDefaultRootsFollowTheSystemCertificateFile) {
  // The test needs this development CA to vouch for the panel's certificate, so it can stand in
  // for the system's roots.
  const std::string caFile = std::string(KV_TEST_DEVCA_DIR) + "/ca.pem";
  ::setenv("SSL_CERT_FILE", caFile.c_str(), 1);
  net::Transport openSsl(net::TrustAnchors{.systemRoots = net::SystemRoots::openSslDefaults, .privateCaPem = {}});
  net::Transport bundle(net::TrustAnchors{.systemRoots = net::SystemRoots::libraryBundle, .privateCaPem = {}});
  auto viaDefaults = openSsl.send(get(bootstrap), limitedTo(Seconds(30)));
  auto viaBundle = bundle.send(get(bootstrap), limitedTo(Seconds(30)));
  ::unsetenv("SSL_CERT_FILE");
  ASSERT_TRUE(viaDefaults.ok()) << viaDefaults.error().message;
  EXPECT_EQ(viaDefaults.value().status, 200);
  EXPECT_FALSE(viaBundle.ok());
}

TEST_F(TransportTest, AnAnswerThatNeverComesEndsAtTheFirstLimitReached) {
  CancelScope cancelled;
  // Cancelled before the fetch starts, so the third case has nothing to wait for.
  cancelled.cancel();
  struct Case {
    const char* name;
    net::RequestSettings settings;
  };
  // Each case sets exactly one limit: a 1 s stall, a 500 ms whole exchange, or the already
  // cancelled scope.
  net::RequestSettings stall;
  stall.limits.stall = Seconds(1);
  net::RequestSettings total = limitedTo(std::chrono::milliseconds(500));
  net::RequestSettings cancel;
  cancel.cancel = &cancelled;
  const std::vector<Case> cases = {{"stall", stall}, {"whole exchange", total}, {"cancelled scope", cancel}};
  net::Transport transport(trusting(panel.caPem()));
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    panel.control("POST", "/rules/clear");
    // The held request is never answered, so only the case's own limit can end the fetch.
    panel.addRule({{"path", "/bootstrap"}, {"hold", true}});
    const auto start = std::chrono::steady_clock::now();
    net::Exchange exchange = transport.fetch(get(bootstrap), c.settings, {});
    // The 10 s bound would fail if a limit were ignored and the fetch kept waiting on the held
    // request.
    EXPECT_LT(std::chrono::steady_clock::now() - start, Seconds(10));
    // Status 0 means no answer arrived before the fetch ended.
    EXPECT_EQ(exchange.status, 0);
    EXPECT_TRUE(exchange.failure.has_value());
  }
}

TEST_F(TransportTest, ReceiverGetsTheBodyInPiecesAndCanStopIt) {
  // At 70,000 bytes with a 1000-byte piece limit, the body must come in at least 70 pieces.
  const std::string body(70'000, 'k');
  panel.addRule({{"path", "/bootstrap"}, {"body", body}, {"content_type", "text/plain"}});
  net::Transport transport(trusting(panel.caPem()));

  std::string received;
  std::size_t largest = 0;
  int begun = 0;
  // begin is expected exactly once, with the status, before any piece.
  net::BodyReceiver whole{.begin =
                              [&](int status, std::int64_t) -> Result<void> {
                                ++begun;
                                EXPECT_EQ(status, 200);
                                return {};
                              },
                          .piece =
                              [&](std::string_view piece) -> Result<void> {
                                largest = std::max(largest, piece.size());
                                received.append(piece);
                                return {};
                              },
                          .pieceLimit = 1000};
  net::Exchange done = transport.fetch(get(bootstrap), limitedTo(Seconds(30)), whole);
  EXPECT_EQ(done.status, 200);
  EXPECT_FALSE(done.failure.has_value()) << *done.failure;
  EXPECT_EQ(begun, 1);
  EXPECT_EQ(received, body);
  EXPECT_LE(largest, 1000u);

  int pieces = 0;
  // The first piece returns an error, which must end the body at once.
  net::BodyReceiver refusing{.begin = {},
                             .piece =
                                 [&](std::string_view) -> Result<void> {
                                   ++pieces;
                                   return makeError("disk full");
                                 },
                             .pieceLimit = 0};
  net::Exchange stopped = transport.fetch(get(bootstrap), limitedTo(Seconds(30)), refusing);
  // The status is already 200 because the answer's head arrived before the receiver stopped it;
  // pieces == 1 proves no piece followed the refusal.
  EXPECT_EQ(stopped.status, 200);
  ASSERT_TRUE(stopped.stopped.has_value());
  EXPECT_EQ(stopped.stopped->message, "disk full");
  EXPECT_TRUE(stopped.failure.has_value());
  EXPECT_EQ(pieces, 1);
}

TEST_F(TransportTest, OpenSocketHookIsTheOnlyRoadToTheServer) {
  // The port the panel really listens on; the hook dials it directly.
  const int panelPort = portOf(panel.primary());
  // The URL names a port nothing listens on: only the hook's own connection reaches the panel,
  // while the name in the URL still decides which certificate is expected.
  const std::string elsewhere = "https://localhost:1/api/v1/bootstrap";
  net::Transport transport(trusting(panel.caPem()));
  struct Case {
    const char* name;
    bool hookConnects;
    int status;
  };
  const std::vector<Case> cases = {{"hook connects", true, 200}, {"hook fails", false, 0}};
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    // Counts hook calls per case; exactly one is expected whether the hook connects or not.
    std::atomic<int> opened{0};
    net::RequestSettings settings = limitedTo(Seconds(30));
    // Returning kNoSocket is how the hook reports a failed dial.
    settings.openSocket = [&] {
      ++opened;
      return c.hookConnects ? dialLoopback(panelPort) : platform::kNoSocket;
    };
    net::Exchange exchange = transport.fetch(get(elsewhere), settings, {});
    // In the failing case the status is 0 and the failure text is printed if the check fails.
    EXPECT_EQ(exchange.status, c.status) << exchange.failure.value_or("");
    EXPECT_EQ(opened.load(), 1);
  }
}

}  // namespace
}  // namespace kv::test
