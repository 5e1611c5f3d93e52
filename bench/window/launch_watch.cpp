// launch_watch TITLE -- PROGRAM [ARGS...]: starts PROGRAM and watches the virtual display
// for its window, printing how long after exec each moment came (milliseconds):
//   pid=<pid>            at once
//   window=<ms>          a mapped top-level window with that exact title exists
//   painted=<ms>         the page has drawn something of its own (the sign-in button, or
//                        the main view's active sidebar entry or its panel under a dialog),
//                        not only the background
//   main=<ms>            the main view shows, bare or under a dialog, which a signed-in page
//                        does right after the bridge answered its first call ("appInfo")
// It exits once the main view shows, 5 s after the first paint when no main view follows
// (a page that is not signed in), or after 60 s, leaving PROGRAM running.
#include <X11/Xlib.h>
#include <X11/Xutil.h>
#include <spawn.h>
#include <unistd.h>

#include <chrono>
#include <cstdio>
#include <cstring>
#include <optional>
#include <string>
#include <thread>

extern char** environ;

namespace {

using Clock = std::chrono::steady_clock;

struct Colour {
  int red = 0;
  int green = 0;
  int blue = 0;
};

std::optional<Window> findWindow(Display* display, Window parent, const std::string& title) {
  Window root = 0;
  Window up = 0;
  Window* children = nullptr;
  unsigned count = 0;
  if (XQueryTree(display, parent, &root, &up, &children, &count) == 0) return std::nullopt;
  std::optional<Window> found;
  for (unsigned i = 0; i < count && !found; ++i) {
    XTextProperty name{};
    if (XGetWMName(display, children[i], &name) != 0 && name.value != nullptr) {
      char** list = nullptr;
      int items = 0;
      if (Xutf8TextPropertyToTextList(display, &name, &list, &items) == Success && items > 0 && title == list[0]) {
        XWindowAttributes attributes{};
        if (XGetWindowAttributes(display, children[i], &attributes) != 0 && attributes.map_state == IsViewable &&
            attributes.width >= 400) {  // not a small helper window that carries the same name
          found = children[i];
        }
      }
      if (list != nullptr) XFreeStringList(list);
      XFree(name.value);
    }
  }
  if (children != nullptr) XFree(children);
  return found;
}

// Read from the root window: with the engine's compositing on, the page is drawn into a child
// window that the top-level window's own image does not show.
std::optional<Colour> pixel(Display* display, Window window, int x, int y) {
  Window root = DefaultRootWindow(display);
  Window child = 0;
  int rootX = 0;
  int rootY = 0;
  if (XTranslateCoordinates(display, window, root, x, y, &rootX, &rootY, &child) == 0) return std::nullopt;
  XImage* image = XGetImage(display, root, rootX, rootY, 1, 1, AllPlanes, ZPixmap);
  if (image == nullptr) return std::nullopt;
  unsigned long value = XGetPixel(image, 0, 0);
  XDestroyImage(image);
  return Colour{static_cast<int>((value >> 16) & 0xff), static_cast<int>((value >> 8) & 0xff),
                static_cast<int>(value & 0xff)};
}

// The accent blue the window tests look for: the sign-in button at (400,459) and the
// active sidebar entry at (20,99).
bool accentAt(Display* display, Window window, int x, int y) {
  auto colour = pixel(display, window, x, y);
  return colour && colour->blue > 200 && colour->red < 120;
}

// The main view under a dialog (the daily notice may open before the view was ever seen
// bare): the dialog's backdrop dims the sidebar's panel to nearly black, apart from the
// window's own background, which is bluer. The same test as window_bench.sh's
// dialog_over_main_view.
bool dimmedPanelAt(Display* display, Window window, int x, int y) {
  auto colour = pixel(display, window, x, y);
  return colour && colour->red < 12 && colour->green < 17 && colour->blue > 18 && colour->blue < 29;
}

int ignoreErrors(Display*, XErrorEvent*) { return 0; }

}  // namespace

int main(int argc, char** argv) {
  if (argc < 4 || std::strcmp(argv[2], "--") != 0) {
    std::fprintf(stderr, "usage: launch_watch TITLE -- PROGRAM [ARGS...]\n");
    return 2;
  }
  const std::string title = argv[1];
  Display* display = XOpenDisplay(nullptr);
  if (display == nullptr) {
    std::fprintf(stderr, "no display\n");
    return 3;
  }
  XSetErrorHandler(ignoreErrors);
  const auto start = Clock::now();
  pid_t pid = 0;
  if (posix_spawn(&pid, argv[3], nullptr, nullptr, argv + 3, environ) != 0) {
    std::fprintf(stderr, "cannot start %s\n", argv[3]);
    return 4;
  }
  std::printf("pid=%d\n", static_cast<int>(pid));
  std::fflush(stdout);
  auto since = [&] {
    return std::chrono::duration_cast<std::chrono::milliseconds>(Clock::now() - start).count();
  };
  std::optional<Window> window;
  bool painted = false;
  long long paintedAt = 0;
  while (since() < 60000 && (!painted || since() - paintedAt < 5000)) {
    if (!window) {
      window = findWindow(display, DefaultRootWindow(display), title);
      if (window) std::printf("window=%lld\n", static_cast<long long>(since()));
    }
    if (window) {
      bool main = accentAt(display, *window, 20, 99) || dimmedPanelAt(display, *window, 60, 650);
      if (!painted && (main || accentAt(display, *window, 400, 459))) {
        painted = true;
        paintedAt = since();
        std::printf("painted=%lld\n", static_cast<long long>(since()));
      }
      if (main) {
        std::printf("main=%lld\n", static_cast<long long>(since()));
        break;
      }
    }
    std::fflush(stdout);
    std::this_thread::sleep_for(std::chrono::milliseconds(5));
  }
  std::fflush(stdout);
  XCloseDisplay(display);
  return 0;
}
