#include "app/startup.h"

#include <atomic>
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <exception>
#include <memory>
#include <mutex>

#include "app/client.h"
#include "app/fatal.h"
#include "app/page.h"
#include "app/page_calls.h"
#include "app/safe_go.h"
#include "core/core_manager.h"
#include "platform/instance_lock.h"
#include "platform/session_end.h"
#include "platform/system.h"
#include "platform/window.h"
#include "selftest/selftest.h"
#include "store/log.h"
#include "store/version.h"

namespace kv::app {
namespace {

#ifdef _WIN32
constexpr std::string_view kInstanceLockName = "Global\\KelvoraVPNClient";
constexpr const char* kWindowFailedLog = "WebView2 初始化失败，弹窗提示后退出";
constexpr const char* kWindowFailedMessage =
    "无法初始化界面组件（WebView2 运行时缺失）。\n\n请安装 Microsoft Edge WebView2 运行时后重试。";
#else
constexpr std::string_view kInstanceLockName = "KelvoraVPNClient";
constexpr const char* kWindowFailedLog = "WebKitGTK 初始化失败，弹窗提示后退出";
constexpr const char* kWindowFailedMessage =
    "无法初始化界面组件（WebKitGTK 运行时或图形显示缺失）。\n\n请安装 WebKitGTK 运行时并在图形显示下重试。";
#endif

constexpr int kWindowWidth = 1020;
constexpr int kWindowHeight = 720;
constexpr auto kQuitDelay = std::chrono::milliseconds(150);
constexpr const char* kBrowserDataFolder = "webview2";
constexpr const char* kBoundFunction = "nativeCall";
// The page's own background (#0b1220), shown from the window's first frame.
constexpr platform::Rgb kPageBackground{0x0b, 0x12, 0x20};

// The window as far as requests to show it are concerned. Requests come from the
// instance lock's own thread until the lock is gone, which is after the window; the
// guard that owns this forgets the window on every way out of the window's scope.
class ShowTarget {
 public:
  explicit ShowTarget(platform::WindowHost* window) : window_(window) {}
  void show() {
    std::lock_guard lock(mutex_);
    if (window_ != nullptr) window_->bringToFront();
  }
  void forget() {
    std::lock_guard lock(mutex_);
    window_ = nullptr;
  }

 private:
  std::mutex mutex_;
  platform::WindowHost* window_;
};

struct ForgetWindowOnExit {
  std::shared_ptr<ShowTarget> target;
  ~ForgetWindowOnExit() { target->forget(); }
};

int runWindow(Client& client) {
  auto instance = platform::acquireInstanceLock(kInstanceLockName);
  if (instance.outcome == platform::InstanceLockOutcome::HeldElsewhere) {
    logf("已有实例在运行，本进程退出");
    // Someone starting the client again wants to see it.
    platform::showRunningInstance(kInstanceLockName);
    return 0;
  }
  logf("单实例检查通过，准备创建窗口");
  client.startCorePreparation();

  std::string page(embeddedPage());
  if (page.empty()) page = kMissingPage;

  platform::WindowOptions options;
  options.title = std::string(kAppName) + " " + kVersionName;
  options.width = kWindowWidth;
  options.height = kWindowHeight;
  options.browserDataFolder = client.paths().dataDir / kBrowserDataFolder;
  options.background = kPageBackground;
  auto created = platform::createWindow(options);
  if (!created) {
    logf("{}", kWindowFailedLog);
    showFatal(kWindowFailedMessage);
    return 0;
  }
  auto& window = *created.value();
  logf("窗口创建成功");
  // A later start asks for the window; the request may come until the lock is gone.
  ForgetWindowOnExit showTarget{std::make_shared<ShowTarget>(&window)};
  if (instance.lock) instance.lock->onShowRequest([target = showTarget.target] { target->show(); });

  bridge::App& app = client.app();
  PageCalls calls([&app](const std::string& method, const std::string& arguments) {
    return app.handle(method, arguments);
  });
  window.bindFunction(kBoundFunction, [&calls](std::string method, std::string arguments,
                                               platform::NativeCallReply reply) {
    calls.serve(std::move(method), std::move(arguments), std::move(reply));
  });
  window.setSize(kWindowWidth, kWindowHeight);
  window.loadDocument(page);
  app.setQuit([&window] { window.terminateAfter(kQuitDelay); });

  window.run();

  logf("窗口已关闭，程序退出");
  client.endForExit();
  return 0;
}

// The unattended run uses the very objects a windowed run would, so what it signs in,
// connects or installs is what the window would have done.
void runSelfTestWith(Client& client) { selftest::runSelfTest(client.selfTestServices()); }

}  // namespace

bool hasSelfTestSwitch(int argc, const char* const* argv) {
  for (int i = 1; i < argc; ++i) {
    if (argv[i] != nullptr && kSelfTestSwitch == argv[i]) return true;
  }
  return false;
}

int runClient(int argc, const char* const* argv) {
  // Watched from the first moment; until the client exists a signal just ends the process,
  // with nothing to undo yet.
  auto ending = std::make_shared<std::atomic<Client*>>(nullptr);
  platform::watchSessionEnd([ending] {
    if (Client* client = ending->load()) {
      logf("收到结束请求，断开连接后退出");
      client->endForExit();
    }
    std::fflush(nullptr);
    std::_Exit(0);
  });

  // Never destroyed: the process ends right after this returns, while a page call, a
  // start-up task or a signal may still be using the client.
  Client& client = *Client::load().release();
  ending->store(&client);
  logf("===== 客户端启动 {} (pid={}) =====", kVersionName, platform::currentProcessId());

  try {
    client.repairLeftChanges();
    client.startBackgroundTasks();

    if (hasSelfTestSwitch(argc, argv)) {
      runSelfTestWith(client);
      return 0;
    }
    return runWindow(client);
  } catch (const std::exception& fault) {
    logf("主流程崩溃: {}", fault.what());
    return 0;
  } catch (...) {
    logf("主流程崩溃: {}", "unknown fault");
    return 0;
  }
}

}  // namespace kv::app
