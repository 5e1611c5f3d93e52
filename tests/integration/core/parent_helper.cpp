// Starts the program named in its arguments as a child through the platform
// layer, prints the child's id, then waits to be killed. Lets a test kill the
// parent of a child with SIGKILL and watch what becomes of the child.
#include <unistd.h>

#include <cstdio>

#include "platform/child_process.h"

int main(int argc, char** argv) {
  if (argc < 2) return 2;
  kv::platform::ChildSpec spec;
  spec.executable = argv[1];
  for (int i = 2; i < argc; ++i) spec.arguments.emplace_back(argv[i]);
  auto child = kv::platform::ChildProcess::start(spec);
  if (!child) {
    std::fprintf(stderr, "%s\n", child.error().message.c_str());
    return 1;
  }
  std::printf("%d\n", child.value()->pid());
  std::fflush(stdout);
  for (;;) ::pause();
}
