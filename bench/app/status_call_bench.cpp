// The page asks for "status" every second for as long as the window is open. One call goes
// through the real App of a Client, as the window's bridge does, adapter scan included.
// Prints the median and 99th percentile of one call, and the process's proportional set size
// before and after the calls (status_call_bench [CALLS], 10000 by default).
#include <stdlib.h>

#include <algorithm>
#include <chrono>
#include <cstdio>
#include <filesystem>
#include <fstream>
#include <string>
#include <vector>

#include "app/client.h"

namespace {

long pssKilobytes() {
  std::ifstream rollup("/proc/self/smaps_rollup");
  std::string key;
  long value = 0;
  while (rollup >> key) {
    if (key == "Pss:" && rollup >> value) return value;
    rollup.ignore(1 << 12, '\n');
  }
  return -1;
}

}  // namespace

int main(int argc, char** argv) {
  const long calls = argc > 1 ? std::strtol(argv[1], nullptr, 10) : 10'000;
  char folder[] = "/tmp/kv-status-bench-XXXXXX";
  if (mkdtemp(folder) == nullptr) return 1;
  ::setenv("XDG_CONFIG_HOME", folder, 1);
  {
    auto client = kv::app::Client::load();
    auto& app = client->app();
    std::string reply = app.handle("status", "");  // first call: lazy set-up is not a call's cost
    if (reply.find("\"state\"") == std::string::npos) {
      std::fprintf(stderr, "unexpected status reply: %s\n", reply.c_str());
      return 1;
    }
    const long before = pssKilobytes();
    std::vector<double> micros;
    micros.reserve(static_cast<size_t>(calls));
    for (long i = 0; i < calls; ++i) {
      auto start = std::chrono::steady_clock::now();
      reply = app.handle("status", "");
      micros.push_back(std::chrono::duration<double, std::micro>(std::chrono::steady_clock::now() - start).count());
    }
    const long after = pssKilobytes();
    std::sort(micros.begin(), micros.end());
    std::printf("status_call_median_us %.1f\n", micros[micros.size() / 2]);
    std::printf("status_call_p99_us %.1f\n", micros[micros.size() * 99 / 100]);
    std::printf("status_pss_before_kb %ld\n", before);
    std::printf("status_pss_after_%ld_calls_kb %ld\n", calls, after);
  }
  std::filesystem::remove_all(folder);
  return 0;
}
