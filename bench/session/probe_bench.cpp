// One probe through the stand-in core and v2ray to the reference panel's trace
// page, next to libcurl's own SOCKS5 (socks5h) doing the same exchange in this
// process through the same probe port, the curl tool doing it from a process of
// its own (--socks5-hostname), and the dialer's handshake alone. Every full
// exchange pays the core's connection to the node and the TLS handshake; against
// libcurl what differs is the dialer alone.
#include <benchmark/benchmark.h>
#include <curl/curl.h>
#include <fcntl.h>
#include <spawn.h>
#include <sys/wait.h>

#include <filesystem>
#include <memory>
#include <string>
#include <vector>

#include "integration/session/probe_rig.h"
#include "session/probe.h"
#include "session/socks5_dial.h"

extern char** environ;

namespace {

using kv::test::ProbeRig;

// One rig for the whole run, so both benchmarks measure the same road.
ProbeRig* rig(benchmark::State& state) {
  static std::unique_ptr<ProbeRig> shared;
  static std::string failure;
  if (!shared && failure.empty()) {
    failure = ProbeRig::unavailableReason();
    if (failure.empty()) {
      try {
        shared = std::make_unique<ProbeRig>(false);
      } catch (const std::exception& error) {
        failure = error.what();
      }
    }
  }
  if (!shared) state.SkipWithError(failure.c_str());
  return shared.get();
}

int runCurl(const std::vector<std::string>& args) {
  std::vector<char*> argv;
  for (const auto& arg : args) argv.push_back(const_cast<char*>(arg.c_str()));
  argv.push_back(nullptr);
  pid_t pid = 0;
  posix_spawn_file_actions_t actions;
  posix_spawn_file_actions_init(&actions);
  posix_spawn_file_actions_addopen(&actions, STDOUT_FILENO, "/dev/null", O_WRONLY, 0);
  posix_spawn_file_actions_addopen(&actions, STDERR_FILENO, "/dev/null", O_WRONLY, 0);
  int spawned = ::posix_spawn(&pid, argv[0], &actions, nullptr, argv.data(), environ);
  posix_spawn_file_actions_destroy(&actions);
  if (spawned != 0) return -1;
  int status = 0;
  ::waitpid(pid, &status, 0);
  return WIFEXITED(status) ? WEXITSTATUS(status) : -1;
}

void BM_Probe(benchmark::State& state) {
  ProbeRig* road = rig(state);
  if (road == nullptr) return;
  kv::session::ProbeSettings settings;
  settings.url = road->traceUrl();
  for (auto _ : state) {
    if (kv::session::probe(road->core(), settings) <= 0) {
      state.SkipWithError("the probe failed");
      break;
    }
  }
}
BENCHMARK(BM_Probe)->Unit(benchmark::kMillisecond)->UseRealTime();

// The dialer alone: the SOCKS5 handshake and the core's connection to the node.
void BM_Socks5Dial(benchmark::State& state) {
  ProbeRig* road = rig(state);
  if (road == nullptr) return;
  const std::string proxy = "127.0.0.1:" + std::to_string(road->core().probePort());
  const std::string target = "127.0.0.1:" + ProbeRig::portOf(road->panel().primary());
  for (auto _ : state) {
    auto dialed = kv::session::socks5Dial({}, proxy, target);
    if (!dialed) {
      state.SkipWithError(dialed.error().message.c_str());
      break;
    }
  }
}
BENCHMARK(BM_Socks5Dial)->Unit(benchmark::kMillisecond)->UseRealTime();

size_t discardBody(char*, size_t size, size_t count, void*) { return size * count; }

// What the probe would be with libcurl dialing the proxy itself: a fresh handle per exchange,
// as the probe has, trusting the same development CA.
void BM_LibcurlSocks5h(benchmark::State& state) {
  ProbeRig* road = rig(state);
  if (road == nullptr) return;
  const std::string proxy = "socks5h://127.0.0.1:" + std::to_string(road->core().probePort());
  const std::string url = road->traceUrl();
  const std::string ca = ProbeRig::devCa().string();
  for (auto _ : state) {
    CURL* curl = curl_easy_init();
    curl_easy_setopt(curl, CURLOPT_URL, url.c_str());
    curl_easy_setopt(curl, CURLOPT_PROXY, proxy.c_str());
    curl_easy_setopt(curl, CURLOPT_CAINFO, ca.c_str());
    curl_easy_setopt(curl, CURLOPT_NOSIGNAL, 1L);
    curl_easy_setopt(curl, CURLOPT_WRITEFUNCTION, discardBody);
    CURLcode result = curl_easy_perform(curl);
    long status = 0;
    curl_easy_getinfo(curl, CURLINFO_RESPONSE_CODE, &status);
    curl_easy_cleanup(curl);
    if (result != CURLE_OK || status != 200) {
      state.SkipWithError("libcurl's exchange failed");
      break;
    }
  }
}
BENCHMARK(BM_LibcurlSocks5h)->Unit(benchmark::kMillisecond)->UseRealTime();

void BM_CurlSocks5Hostname(benchmark::State& state) {
  ProbeRig* road = rig(state);
  if (road == nullptr) return;
  const std::string curl = KV_CURL_EXE;
  if (curl.empty() || !std::filesystem::exists(curl)) {
    state.SkipWithError("curl is not installed (scripts/setup.sh installs it)");
    return;
  }
  const std::vector<std::string> args = {curl,
                                         "--silent",
                                         "--fail",
                                         "--socks5-hostname",
                                         "127.0.0.1:" + std::to_string(road->core().probePort()),
                                         "--cacert",
                                         ProbeRig::devCa().string(),
                                         "--output",
                                         "/dev/null",
                                         road->traceUrl()};
  for (auto _ : state) {
    if (runCurl(args) != 0) {
      state.SkipWithError("curl failed");
      break;
    }
  }
}
BENCHMARK(BM_CurlSocks5Hostname)->Unit(benchmark::kMillisecond)->UseRealTime();

}  // namespace

BENCHMARK_MAIN();
