#include <cstdio>
#include <cstdlib>

#include "app/startup.h"

int main(int argc, char** argv) {
  int status = kv::app::runClient(argc, argv);
  // Background tasks may still be running; they end with the process, without
  // running destructors underneath them.
  std::fflush(nullptr);
  std::_Exit(status);
}
