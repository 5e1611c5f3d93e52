// The core pack's download checks its digest before a byte of it is used. On a pack of
// download_bench [MEGABYTES] (200 by default) served by the reference panel over HTTPS, the
// client's download with its digest is timed against the curl program writing the file and
// sha256sum reading it back, alternately, five rounds each. Prints the median throughput of
// each in MB/s and their ratio.
#include <fcntl.h>
#include <spawn.h>
#include <sys/wait.h>

#include <algorithm>
#include <chrono>
#include <cstdio>
#include <fstream>
#include <random>
#include <string>
#include <vector>

#include "core/provision.h"
#include "integration/api/panel_process.h"
#include "support/temp_dir.h"
#include "text/sha256.h"

// The process environment, passed unchanged to every child started by run.
extern char** environ;

namespace {

using Seconds = std::chrono::duration<double>;

// Starts args[0], found on PATH so "sha256sum" works by name, with stdout written to output
// (created or truncated) and stderr discarded. Waits for it and returns its exit status, or -1
// when it could not start or did not exit normally.
int run(const std::vector<std::string>& args, const std::string& output) {
  std::vector<char*> argv;
  for (const auto& arg : args) argv.push_back(const_cast<char*>(arg.c_str()));
  argv.push_back(nullptr);
  posix_spawn_file_actions_t actions;
  posix_spawn_file_actions_init(&actions);
  posix_spawn_file_actions_addopen(&actions, STDOUT_FILENO, output.c_str(), O_WRONLY | O_CREAT | O_TRUNC, 0600);
  posix_spawn_file_actions_addopen(&actions, STDERR_FILENO, "/dev/null", O_WRONLY, 0);
  pid_t pid = 0;
  int spawned = ::posix_spawnp(&pid, argv[0], &actions, nullptr, argv.data(), environ);
  posix_spawn_file_actions_destroy(&actions);
  if (spawned != 0) return -1;
  int status = 0;
  ::waitpid(pid, &status, 0);
  return WIFEXITED(status) ? WEXITSTATUS(status) : -1;
}

// Takes a copy so the caller's order stays; with five rounds, index 2 of the sorted values is the
// middle one.
double median(std::vector<double> values) {
  std::sort(values.begin(), values.end());
  return values[values.size() / 2];
}

}  // namespace

int main(int argc, char** argv) {
  const std::size_t megabytes = argc > 1 ? std::strtoul(argv[1], nullptr, 10) : 200;
  const std::string curl = KV_CURL_EXE;
  // A missing tool ends the run with 77, which Automake-style harnesses read as a skipped test.
  if (std::string(KV_TEST_NODE_EXE).empty() || curl.empty()) {
    std::fprintf(stderr, "node and curl are needed (scripts/setup.sh installs them)\n");
    return 77;
  }
  kv::test::TempDir dir;
  const auto pack = dir / "pack.zip";
  {
    // A fixed seed writes the same pack on every run; each 1 MiB block is 2^17 random 64-bit
    // words.
    std::mt19937_64 random(18);
    std::vector<std::uint64_t> block(1 << 17);  // 1 MiB
    std::ofstream out(pack, std::ios::binary);
    for (std::size_t i = 0; i < megabytes; ++i) {
      for (auto& word : block) word = random();
      out.write(reinterpret_cast<const char*>(block.data()), static_cast<std::streamsize>(block.size() * 8));
    }
  }
  // The expected digest comes from reading the whole file once; the buffer is then released so it
  // is not held during the timed rounds.
  std::string bytes;
  {
    std::ifstream in(pack, std::ios::binary);
    bytes.assign(std::istreambuf_iterator<char>(in), {});
  }
  const std::string digest = kv::text::sha256Hex(bytes);
  bytes.clear();
  bytes.shrink_to_fit();

  const auto certs = kv::test::buildCerts();
  kv::test::PanelProcess panel(certs, {"--core-pack", pack.string()});
  const std::string base = panel.primary();
  const std::string url = base.substr(0, base.find("/api/v1")) + "/downloads/core-linux.zip";
  kv::core::ProvisionSettings settings;
  settings.urls = {url};
  settings.pinnedSha256 = digest;
  settings.caPem = panel.caPem();
  settings.coreDir = dir / "core";

  // Decimal megabytes: 200 MiB is 209.7152 MB, so a 2 s round reports about 104.9 MB/s.
  const double size = static_cast<double>(megabytes) * 1024 * 1024 / 1e6;  // MB
  std::vector<double> client;
  std::vector<double> tools;
  const auto saved = (dir / "curl.zip").string();
  const auto sums = (dir / "sum.txt").string();
  // Both ways run within each round, so a slow spell on the machine weighs on both.
  for (int round = 0; round < 5; ++round) {
    auto start = std::chrono::steady_clock::now();
    auto body = kv::core::downloadCorePackFrom(url, settings);
    Seconds took = std::chrono::steady_clock::now() - start;
    if (!body) {
      std::fprintf(stderr, "the client's download failed: %s\n", body.error().message.c_str());
      return 1;
    }
    client.push_back(size / took.count());

    // This time covers two separate processes, curl saving the file and then sha256sum reading it
    // back.
    start = std::chrono::steady_clock::now();
    if (run({curl, "--silent", "--fail", "--cacert", certs.ca.string(), "-o", saved, url}, "/dev/null") != 0 ||
        run({"sha256sum", saved}, sums) != 0) {
      std::fprintf(stderr, "curl or sha256sum failed\n");
      return 1;
    }
    took = std::chrono::steady_clock::now() - start;
    std::ifstream sum(sums);
    std::string seen;
    // The first token of sha256sum's output is the digest, and it must match for both sides to
    // have done the same work.
    sum >> seen;
    if (seen != digest) {
      std::fprintf(stderr, "sha256sum disagrees\n");
      return 1;
    }
    tools.push_back(size / took.count());
  }
  std::printf("download_client_mb_s %.1f\n", median(client));
  std::printf("download_curl_sha256sum_mb_s %.1f\n", median(tools));
  // A ratio above 1 means the client's download with its digest check beat curl and sha256sum
  // together.
  std::printf("download_ratio %.2f\n", median(client) / median(tools));
  return 0;
}
