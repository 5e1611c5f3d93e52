// A bare window on the real platform layer, for checks the product page cannot
// make on its own: the page's local storage must survive a restart of the window.
//
// window_probe DATA_FOLDER VALUE: prints what the page found in its storage,
// then stores VALUE there and exits.
#include <cstdio>
#include <string>

#include "platform/window.h"

int main(int argc, char** argv) {
  if (argc != 3) {
    std::fprintf(stderr, "usage: window_probe DATA_FOLDER VALUE\n");
    return 2;
  }
  kv::platform::WindowOptions options{"window probe", 320, 240, argv[1], {}};
  auto window = kv::platform::createWindow(options);
  if (!window) {
    std::fprintf(stderr, "no window: %s\n", window.error().message.c_str());
    return 3;
  }
  auto& host = *window.value();
  std::string value = argv[2];
  host.bindFunction("nativeCall", [&host, value](std::string method, std::string arguments,
                                                  kv::platform::NativeCallReply reply) {
    if (method == "found") {
      std::printf("found=%s\n", arguments.c_str());
      std::fflush(stdout);
      reply(value);
    } else if (method == "stored") {
      reply("");
      host.terminateAfter(std::chrono::milliseconds(0));
    }
  });
  host.loadDocument(R"(<!DOCTYPE html><script>
    (async function () {
      const next = await window.nativeCall('found', localStorage.getItem('probe') || '');
      localStorage.setItem('probe', next);
      await window.nativeCall('stored', '');
    })();
  </script>)");
  host.run();
  return 0;
}
