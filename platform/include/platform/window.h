// The application window: one embedded page and one function bound into it.
#pragma once

#include <chrono>
#include <filesystem>
#include <functional>
#include <memory>
#include <string>

#include "platform/result.h"

namespace kv::platform {

// A colour as the page's style sheet writes it, #rrggbb.
struct Rgb {
  unsigned char red = 0xff;
  unsigned char green = 0xff;
  unsigned char blue = 0xff;
};

struct WindowOptions {
  std::string title;
  int width = 0;
  int height = 0;
  std::filesystem::path browserDataFolder;
  // What the window and the page engine show before the page paints its own
  // background, so a dark page does not open with a light flash.
  Rgb background;
};

// Settles the page's promise; may be called from any thread, exactly once.
using NativeCallReply = std::function<void(std::string envelope)>;
// Receives one call of the page's bound function on the window's thread.
using NativeCallHandler =
    std::function<void(std::string method, std::string arguments, NativeCallReply reply)>;

class WindowHost {
 public:
  virtual ~WindowHost() = default;
  virtual void setSize(int width, int height) = 0;
  // Binds `name` into the page as a function of two strings returning a promise of one string.
  virtual void bindFunction(const std::string& name, NativeCallHandler handler) = 0;
  virtual void loadDocument(const std::string& html) = 0;
  // Runs the message loop on the calling thread until the window closes or terminateAfter fires.
  virtual void run() = 0;
  // Ends the message loop after `delay`; safe from any thread.
  virtual void terminateAfter(std::chrono::milliseconds delay) = 0;
  // Shows the window restored and in front of the others; safe from any thread.
  virtual void bringToFront() = 0;
};

// Fails when there is no display or no page engine.
Result<std::unique_ptr<WindowHost>> createWindow(const WindowOptions& options);

}  // namespace kv::platform
