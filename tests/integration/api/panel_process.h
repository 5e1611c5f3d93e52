// The reference panel as a child process of the test: started on free ports, stopped with the
// test, driven through its loopback control endpoint.
#pragma once

#include <fcntl.h>
#include <poll.h>
#include <signal.h>
#include <spawn.h>
#include <sys/wait.h>
#include <unistd.h>

#include <chrono>
#include <filesystem>
#include <nlohmann/json.hpp>
#include <sstream>
#include <stdexcept>
#include <string>
#include <vector>

#include "../../support/temp_dir.h"
#include "net/transport.h"

// Passed to posix_spawn, so the panel inherits the test's environment, including any proxy
// variables set just before it starts.
extern char** environ;

namespace kv::test {

struct PanelCerts {
  std::filesystem::path cert;
  std::filesystem::path key;
  std::filesystem::path ca;
};

// The directory comes from a compile-time define. The fixture's clients trust the ca.pem found
// there.
inline PanelCerts buildCerts() {
  std::filesystem::path dir = KV_TEST_DEVCA_DIR;
  return {dir / "server.pem", dir / "server.key", dir / "ca.pem"};
}

// A CA of the test's own, unknown to the client.
inline PanelCerts makeForeignCerts(const TempDir& dir) {
  // Both paths are wrapped in single quotes so blanks in them survive the shell. A non-zero exit
  // status throws.
  std::string command = std::string("'") + KV_TEST_MAKE_CA_SCRIPT + "' openssl '" + dir.path().string() + "'";
  if (std::system(command.c_str()) != 0) throw std::runtime_error("make-dev-ca.sh failed");
  return {dir / "server.pem", dir / "server.key", dir / "ca.pem"};
}

// Owns the panel child process. The constructor blocks until the panel prints its READY line, and
// the destructor sends SIGTERM and reaps it. It cannot be copied, so only one object ever signals
// this pid.
class PanelProcess {
 public:
  explicit PanelProcess(const PanelCerts& certs, const std::vector<std::string>& extraArgs = {})
      : caPem_(readFile(certs.ca)) {
    int out[2];
    // O_CLOEXEC keeps both pipe ends out of the child, and the dup2 action gives the child its own
    // inherited stdout copy of the write end.
    if (::pipe2(out, O_CLOEXEC) != 0) throw std::runtime_error("pipe failed");
    posix_spawn_file_actions_t actions;
    posix_spawn_file_actions_init(&actions);
    posix_spawn_file_actions_adddup2(&actions, out[1], STDOUT_FILENO);
    // The child's stderr is discarded, so only the READY line and whatever follows it arrive on
    // the pipe.
    posix_spawn_file_actions_addopen(&actions, STDERR_FILENO, "/dev/null", O_WRONLY, 0);
    // Port 0 lets the panel choose free ports, which it then reports in the READY line.
    std::vector<std::string> args = {KV_TEST_NODE_EXE, KV_TEST_DEVPANEL_SERVER, "--cert", certs.cert.string(),
                                     "--key", certs.key.string(), "--port", "0", "--quiet"};
    args.insert(args.end(), extraArgs.begin(), extraArgs.end());
    std::vector<char*> argv;
    for (auto& arg : args) argv.push_back(arg.data());
    argv.push_back(nullptr);
    // posix_spawn returns an error number rather than setting errno. The parent closes its write
    // end right after, so a child that exits gives end of file to readReadyLine.
    int spawned = ::posix_spawn(&pid_, KV_TEST_NODE_EXE, &actions, nullptr, argv.data(), environ);
    posix_spawn_file_actions_destroy(&actions);
    ::close(out[1]);
    if (spawned != 0) {
      ::close(out[0]);
      throw std::runtime_error("could not start the panel");
    }
    stdout_ = out[0];
    std::string line = readReadyLine();
    std::istringstream words(line);
    std::string ready;
    // The expected line is "READY <primary> <fallback>"; any further words are ignored.
    words >> ready >> primary_ >> fallback_;
    if (ready != "READY") throw std::runtime_error("panel did not get ready: " + line);
    // A first control URL derived from the primary base is needed because info() goes through
    // control() and therefore through control_.
    control_ = primary_.substr(0, primary_.find("/api/v1")) + "/__control";
    // The URL is then replaced with the control listener's own URL as reported by /info.
    control_ = info()["listeners"]["control"]["url"].get<std::string>() + "/__control";
  }

  // SIGTERM is followed by a blocking waitpid, so the child is gone by the time the object is.
  ~PanelProcess() {
    ::kill(pid_, SIGTERM);
    int status = 0;
    ::waitpid(pid_, &status, 0);
    if (stdout_ >= 0) ::close(stdout_);
  }

  PanelProcess(const PanelProcess&) = delete;
  PanelProcess& operator=(const PanelProcess&) = delete;

  const std::string& primary() const { return primary_; }
  const std::string& fallback() const { return fallback_; }
  const std::string& caPem() const { return caPem_; }

  // GET goes out with no body and no content type; other methods send body as JSON, with {} by
  // default. A non-2xx status throws with the answer's body, and a 2xx answer that is not JSON
  // throws from parse.
  nlohmann::json control(const std::string& method, const std::string& path,
                         const nlohmann::json& body = nlohmann::json::object()) {
    net::Request request{.method = method, .url = control_ + path, .headers = {}, .body = std::nullopt};
    if (method != "GET") {
      request.headers.emplace_back("Content-Type", "application/json");
      request.body = body.dump();
    }
    net::RequestSettings settings;
    settings.limits.total = std::chrono::seconds(30);
    auto answer = http_.send(request, settings);
    if (!answer) throw std::runtime_error("control call failed: " + answer.error().message);
    if (answer.value().status / 100 != 2) {
      throw std::runtime_error("control call " + path + " answered " + std::to_string(answer.value().status) + ": " +
                               answer.value().body);
    }
    return nlohmann::json::parse(answer.value().body);
  }

  nlohmann::json info() { return control("GET", "/info"); }
  void reset() { control("POST", "/reset"); }
  void addRule(const nlohmann::json& rule) { control("POST", "/rules", rule); }
  void listener(const std::string& which, const std::string& mode) {
    control("POST", "/listener", {{"which", which}, {"mode", mode}});
  }
  // Recorded API requests below /api/v1 with this path.
  nlohmann::json requests(const std::string& path) { return control("GET", "/requests?path=" + path)["requests"]; }
  // Asks the panel for the code it holds for that address, which is how tests complete the
  // emailed-code flows.
  std::string codeFor(const std::string& email) {
    return control("GET", "/codes?email=" + email)["code"].get<std::string>();
  }

 private:
  // Collects output until the first newline. A poll that returns 0 or -1 just loops and checks the
  // deadline again, while a read of 0 or less means the child closed its stdout or the read
  // failed.
  std::string readReadyLine() {
    constexpr auto kStartLimit = std::chrono::seconds(30);  // only catches a hang
    auto deadline = std::chrono::steady_clock::now() + kStartLimit;
    std::string text;
    while (text.find('\n') == std::string::npos) {
      auto left = std::chrono::duration_cast<std::chrono::milliseconds>(deadline - std::chrono::steady_clock::now());
      if (left.count() <= 0) throw std::runtime_error("panel start timed out");
      pollfd wait{stdout_, POLLIN, 0};
      if (::poll(&wait, 1, static_cast<int>(left.count())) <= 0) continue;
      char buffer[512];
      ssize_t got = ::read(stdout_, buffer, sizeof buffer);
      if (got <= 0) throw std::runtime_error("panel ended before it was ready: " + text);
      text.append(buffer, static_cast<std::size_t>(got));
    }
    // Anything after the first newline is dropped.
    return text.substr(0, text.find('\n'));
  }

  std::string caPem_;
  pid_t pid_ = -1;
  int stdout_ = -1;
  std::string primary_;
  std::string fallback_;
  std::string control_;
  // Declared after caPem_, so that caPem_ is already filled in when the transport is built from
  // it.
  net::Transport http_{net::TrustAnchors{.systemRoots = net::SystemRoots::libraryBundleWhenPresent,
                                         .privateCaPem = caPem_}};
};

}  // namespace kv::test
