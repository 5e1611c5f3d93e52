// The window on the WebView2 runtime. The runtime is found at run time (see
// webview2_runtime.cpp); without it the window cannot exist and createWindow says
// so, which the caller turns into its fatal message.
//
// The page's bound function is a small script that posts each call with an id and
// keeps a promise per id; replies come back as web messages carrying the id. A
// reply may be produced on any thread, so it is queued and the window's thread is
// woken with a posted message: the runtime is only ever touched on that thread.
#include "platform/window.h"
#include "platform/session_end.h"

#include <windows.h>

#include <algorithm>
#include <atomic>
#include <chrono>
#include <cstdint>
#include <cstdio>
#include <cwchar>
#include <deque>
#include <functional>
#include <map>
#include <memory>
#include <type_traits>
#include <mutex>
#include <optional>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

#include "bridge_script.h"
#include "com_support.h"
#include "webview2_api.h"
#include "webview2_runtime.h"
#include "webview2_window.h"
#include "window_class.h"
#include "wide_text.h"

namespace kv::platform {
namespace {

namespace wv2 = win::wv2;
using win::kWindowClass;
using win::LoadedModule;
using win::Callback;
using win::ComApartment;
using win::ComPtr;
using win::CoTaskText;
using win::hresultText;

// The page is served from memory under this origin. A document given as a bare
// string would have no origin at all, and the page's local storage (remember-me,
// acknowledged announcements) would be refused; a fixed origin also keeps that
// storage across restarts. The ".example" name can never reach the network.
constexpr const wchar_t* kPageUri = L"https://ui.kelvora-app.example/";
constexpr const wchar_t* kPageFilter = L"https://ui.kelvora-app.example/*";
constexpr const wchar_t* kPageHeaders = L"Content-Type: text/html; charset=utf-8";
constexpr int kResourceIconId = 1;
constexpr UINT kReplyMessage = WM_APP + 1;
constexpr UINT kTerminateMessage = WM_APP + 2;
constexpr UINT_PTR kTerminateTimer = 1;
// Sent when the window moves to a monitor of another scale (the manifest makes us
// per-monitor aware, so following the system's suggested rectangle is our job).
constexpr UINT kDpiChangedMessage = 0x02E0;
constexpr int kHttpOk = 200;
constexpr int kHttpNotFound = 404;
// Only guards against a runtime that never answers; a healthy start takes seconds.
constexpr auto kRuntimeStartTimeout = std::chrono::seconds(60);

using EnvironmentCompleted = Callback<wv2::ICoreWebView2CreateCoreWebView2EnvironmentCompletedHandler, HRESULT,
                                      wv2::ICoreWebView2Environment*>;
using ControllerCompleted = Callback<wv2::ICoreWebView2CreateCoreWebView2ControllerCompletedHandler, HRESULT,
                                     wv2::ICoreWebView2Controller*>;
using ScriptAdded = Callback<wv2::ICoreWebView2AddScriptToExecuteOnDocumentCreatedCompletedHandler, HRESULT, LPCWSTR>;
using MessageReceived = Callback<wv2::ICoreWebView2WebMessageReceivedEventHandler, wv2::ICoreWebView2*,
                                 wv2::ICoreWebView2WebMessageReceivedEventArgs*>;
using ResourceRequested = Callback<wv2::ICoreWebView2WebResourceRequestedEventHandler, wv2::ICoreWebView2*,
                                   wv2::ICoreWebView2WebResourceRequestedEventArgs*>;

// Unlike toWide, never drops the whole text over one bad byte: a reply must
// always reach the page.
std::wstring toWideLossy(std::string_view text) {
  if (text.empty()) return {};
  int needed = MultiByteToWideChar(CP_UTF8, 0, text.data(), static_cast<int>(text.size()), nullptr, 0);
  if (needed <= 0) return {};
  std::wstring wide(static_cast<std::size_t>(needed), L'\0');
  MultiByteToWideChar(CP_UTF8, 0, text.data(), static_cast<int>(text.size()), wide.data(), needed);
  return wide;
}

// ----- replies from any thread -----

// What other threads may touch: the window handle (to wake the window's thread)
// and the queue of replies waiting for it.
class ReplyChannel {
 public:
  struct Reply {
    std::string name;
    std::string id;
    std::string envelope;
  };

  void open(HWND window) {
    std::lock_guard lock(mutex_);
    window_ = window;
  }
  void close() {
    std::lock_guard lock(mutex_);
    window_ = nullptr;
    replies_.clear();
  }

  void push(Reply reply) {
    std::lock_guard lock(mutex_);
    if (window_ == nullptr) return;  // the window is gone; nobody is waiting any more
    replies_.push_back(std::move(reply));
    PostMessageW(window_, kReplyMessage, 0, 0);
  }

  std::deque<Reply> take() {
    std::lock_guard lock(mutex_);
    return std::exchange(replies_, {});
  }

  void requestTermination(std::chrono::milliseconds delay) {
    std::lock_guard lock(mutex_);
    if (window_ == nullptr) return;
    auto milliseconds = std::clamp<std::int64_t>(delay.count(), 0, 0x7fffffff);
    PostMessageW(window_, kTerminateMessage, 0, static_cast<LPARAM>(milliseconds));
  }

 private:
  std::mutex mutex_;
  HWND window_ = nullptr;
  std::deque<Reply> replies_;
};

// One pending promise in the page. If the handler drops its reply without
// answering, the page still gets an empty string rather than a promise that
// never settles.
class PendingReply {
 public:
  PendingReply(std::shared_ptr<ReplyChannel> channel, std::string name, std::string id)
      : channel_(std::move(channel)), name_(std::move(name)), id_(std::move(id)) {}
  PendingReply(const PendingReply&) = delete;
  PendingReply& operator=(const PendingReply&) = delete;
  ~PendingReply() { settle(std::string()); }

  void settle(std::string envelope) {
    if (settled_.exchange(true)) return;
    channel_->push(ReplyChannel::Reply{std::move(name_), std::move(id_), std::move(envelope)});
  }

 private:
  std::shared_ptr<ReplyChannel> channel_;
  std::string name_;
  std::string id_;
  std::atomic<bool> settled_{false};
};

// ----- the window -----

class WebView2Window;

// Callbacks reach the window through this, so one that arrives after the window
// is gone finds nothing instead of freed memory.
struct Anchor {
  WebView2Window* window = nullptr;
};

// What the asynchronous start of the runtime produced.
struct Startup {
  bool finished = false;
  HRESULT result = S_OK;
  std::string step;
  ComPtr<wv2::ICoreWebView2Environment> environment;
  ComPtr<wv2::ICoreWebView2Controller> controller;
};

class WebView2Window final : public WindowHost {
 public:
  WebView2Window(LoadedModule loader, win::CreateEnvironment createEnvironment)
      : loader_(std::move(loader)), createEnvironment_(std::move(createEnvironment)) {
    anchor_->window = this;
  }

  ~WebView2Window() override {
    anchor_->window = nullptr;
    channel_->close();
    closeView();
    if (window_ != nullptr) {
      destroyingQuietly_ = true;
      DestroyWindow(window_);
    }
  }

  WebView2Window(const WebView2Window&) = delete;
  WebView2Window& operator=(const WebView2Window&) = delete;

  Result<void> start(const WindowOptions& options) {
    if (apartment_.result() == RPC_E_CHANGED_MODE) {
      return makeError("the window thread is already in a multithreaded COM apartment");
    }
    if (FAILED(apartment_.result())) return makeError("COM initialisation failed: " + hresultText(apartment_.result()));
    if (auto created = createNativeWindow(options); !created) return created;
    channel_->open(window_);
    return startRuntime(options.browserDataFolder);
  }

  void setSize(int width, int height) override {
    if (window_ == nullptr) return;
    RECT area = workArea();
    int x = area.left + std::max(0, static_cast<int>(area.right - area.left - width) / 2);
    int y = area.top + std::max(0, static_cast<int>(area.bottom - area.top - height) / 2);
    UINT flags = SWP_NOZORDER | SWP_NOACTIVATE;
    if (IsWindowVisible(window_)) flags |= SWP_NOMOVE;  // once shown, the user decides where it is
    SetWindowPos(window_, nullptr, x, y, width, height, flags);
  }

  void bindFunction(const std::string& name, NativeCallHandler handler) override {
    bindings_[name] = std::move(handler);
    if (!view_) return;
    std::wstring script = toWideLossy(bridge::bridgeScript(name));
    std::shared_ptr<Anchor> anchor = anchor_;
    auto done = ScriptAdded::make([anchor](HRESULT, LPCWSTR) {
      if (anchor->window != nullptr) anchor->window->onScriptAdded();
      return S_OK;
    });
    if (SUCCEEDED(view_->AddScriptToExecuteOnDocumentCreated(script.c_str(), done.get()))) ++scriptsPending_;
  }

  void loadDocument(const std::string& html) override {
    page_ = html;
    pageWaiting_ = true;
    navigateWhenReady();
  }

  void run() override {
    if (window_ == nullptr) return;
    ShowWindow(window_, SW_SHOWNORMAL);
    UpdateWindow(window_);
    MSG message;
    while (GetMessageW(&message, nullptr, 0, 0) > 0) {
      TranslateMessage(&message);
      DispatchMessageW(&message);
    }
  }

  void terminateAfter(std::chrono::milliseconds delay) override { channel_->requestTermination(delay); }

  void bringToFront() override {
    // The asynchronous form is safe from a thread that does not own the window.
    if (window_ == nullptr) return;
    ShowWindowAsync(window_, IsIconic(window_) ? SW_RESTORE : SW_SHOW);
    SetForegroundWindow(window_);
  }

 private:
  static RECT workArea() {
    RECT area{0, 0, GetSystemMetrics(SM_CXSCREEN), GetSystemMetrics(SM_CYSCREEN)};
    SystemParametersInfoW(SPI_GETWORKAREA, 0, &area, 0);
    return area;
  }

  static bool registerClass(HINSTANCE instance) {
    WNDCLASSEXW windowClass{};
    windowClass.cbSize = sizeof(windowClass);
    windowClass.lpfnWndProc = &WebView2Window::windowProcedure;
    windowClass.hInstance = instance;
    windowClass.hCursor = LoadCursorW(nullptr, MAKEINTRESOURCEW(32512));  // the standard arrow
    windowClass.hbrBackground = reinterpret_cast<HBRUSH>(COLOR_WINDOW + 1);
    windowClass.lpszClassName = kWindowClass;
    // The executable's icon group; a test program without one gets the default icon.
    windowClass.hIcon = static_cast<HICON>(LoadImageW(instance, MAKEINTRESOURCEW(kResourceIconId), IMAGE_ICON,
                                                      GetSystemMetrics(SM_CXICON), GetSystemMetrics(SM_CYICON), 0));
    windowClass.hIconSm =
        static_cast<HICON>(LoadImageW(instance, MAKEINTRESOURCEW(kResourceIconId), IMAGE_ICON,
                                      GetSystemMetrics(SM_CXSMICON), GetSystemMetrics(SM_CYSMICON), 0));
    return RegisterClassExW(&windowClass) != 0 || GetLastError() == ERROR_CLASS_ALREADY_EXISTS;
  }

  Result<void> createNativeWindow(const WindowOptions& options) {
    HINSTANCE instance = GetModuleHandleW(nullptr);
    if (!registerClass(instance)) return makeError("the window class could not be registered");
    std::wstring title = win::toWide(options.title);
    RECT area = workArea();
    int width = options.width > 0 ? options.width : CW_USEDEFAULT;
    int height = options.height > 0 ? options.height : CW_USEDEFAULT;
    int x = CW_USEDEFAULT;
    int y = CW_USEDEFAULT;
    if (options.width > 0 && options.height > 0) {
      x = area.left + std::max(0, static_cast<int>(area.right - area.left - width) / 2);
      y = area.top + std::max(0, static_cast<int>(area.bottom - area.top - height) / 2);
    }
    // Created hidden: it is shown by run(), so a failed start never flashes a window.
    HWND window = CreateWindowExW(0, kWindowClass, title.c_str(), WS_OVERLAPPEDWINDOW | WS_CLIPCHILDREN, x, y, width,
                                  height, nullptr, nullptr, instance, this);
    if (window == nullptr) return makeError("the window could not be created");
    useBackground(window, options.background);
    return {};
  }

  // The page's own background from the first frame: the window's, and the browser's
  // (read once, when its controller is made) before the page has painted.
  void useBackground(HWND window, Rgb colour) {
    background_.reset(CreateSolidBrush(RGB(colour.red, colour.green, colour.blue)));
    if (background_) SetClassLongPtrW(window, GCLP_HBRBACKGROUND, reinterpret_cast<LONG_PTR>(background_.get()));
    wchar_t argb[16];
    swprintf(argb, sizeof argb / sizeof argb[0], L"FF%02X%02X%02X", colour.red, colour.green, colour.blue);
    SetEnvironmentVariableW(L"WEBVIEW2_DEFAULT_BACKGROUND_COLOR", argb);
  }

  Result<void> startRuntime(const std::filesystem::path& dataFolder) {
    auto startup = std::make_shared<Startup>();
    HWND window = window_;
    auto onEnvironment = EnvironmentCompleted::make([startup, window](HRESULT result,
                                                                      wv2::ICoreWebView2Environment* environment) {
      if (startup->finished) return S_OK;
      if (FAILED(result) || environment == nullptr) {
        startup->finished = true;
        startup->result = FAILED(result) ? result : E_FAIL;
        startup->step = "the WebView2 environment could not be created";
        return S_OK;
      }
      startup->environment = ComPtr<wv2::ICoreWebView2Environment>::share(environment);
      auto onController = ControllerCompleted::make([startup](HRESULT created, wv2::ICoreWebView2Controller* controller) {
        if (startup->finished) {
          // Given up on already: do not leave a browser behind.
          if (controller != nullptr) controller->Close();
          return S_OK;
        }
        startup->finished = true;
        if (FAILED(created) || controller == nullptr) {
          startup->result = FAILED(created) ? created : E_FAIL;
          startup->step = "the WebView2 controller could not be created";
          return S_OK;
        }
        startup->controller = ComPtr<wv2::ICoreWebView2Controller>::share(controller);
        return S_OK;
      });
      HRESULT asked = environment->CreateCoreWebView2Controller(window, onController.get());
      if (FAILED(asked)) {
        startup->finished = true;
        startup->result = asked;
        startup->step = "the WebView2 controller could not be requested";
      }
      return S_OK;
    });

    std::wstring folder = dataFolder.wstring();
    HRESULT asked = createEnvironment_(nullptr, folder.empty() ? nullptr : folder.c_str(), nullptr, onEnvironment.get());
    if (FAILED(asked)) return makeError("the WebView2 runtime could not be started: " + hresultText(asked));

    if (auto waited = pumpUntil([&startup] { return startup->finished; }); !waited) {
      startup->finished = true;  // a late answer is closed by the callback
      return waited;
    }
    if (FAILED(startup->result)) return makeError(startup->step + ": " + hresultText(startup->result));

    environment_ = std::move(startup->environment);
    controller_ = std::move(startup->controller);
    return attachView();
  }

  // Serves this thread's messages, which is where the runtime's answers arrive.
  Result<void> pumpUntil(const std::function<bool()>& done) {
    auto deadline = std::chrono::steady_clock::now() + kRuntimeStartTimeout;
    while (!done()) {
      auto left = std::chrono::duration_cast<std::chrono::milliseconds>(deadline - std::chrono::steady_clock::now());
      if (left.count() <= 0) return makeError("the WebView2 runtime did not answer in time");
      MsgWaitForMultipleObjectsEx(0, nullptr, static_cast<DWORD>(left.count()), QS_ALLINPUT, MWMO_INPUTAVAILABLE);
      MSG message;
      while (!done() && PeekMessageW(&message, nullptr, 0, 0, PM_REMOVE)) {
        if (message.message == WM_QUIT) {
          PostQuitMessage(static_cast<int>(message.wParam));  // it belongs to the caller's loop
          return makeError("the message loop was ended while the window was starting");
        }
        TranslateMessage(&message);
        DispatchMessageW(&message);
      }
    }
    return {};
  }

  Result<void> attachView() {
    if (FAILED(controller_->get_CoreWebView2(view_.put())) || !view_) {
      return makeError("the WebView2 controller has no web view");
    }
    ComPtr<wv2::ICoreWebView2Settings> settings;
    if (SUCCEEDED(view_->get_Settings(settings.put())) && settings) {
      settings->put_AreDevToolsEnabled(FALSE);
      settings->put_AreDefaultContextMenusEnabled(FALSE);
    }

    std::shared_ptr<Anchor> anchor = anchor_;
    auto onMessage = MessageReceived::make([anchor](wv2::ICoreWebView2*, wv2::ICoreWebView2WebMessageReceivedEventArgs* args) {
      if (anchor->window != nullptr && args != nullptr) anchor->window->onMessage(*args);
      return S_OK;
    });
    if (FAILED(view_->add_WebMessageReceived(onMessage.get(), &messageToken_))) {
      return makeError("the page's messages could not be subscribed to");
    }
    messageSubscribed_ = true;

    auto onResource = ResourceRequested::make([anchor](wv2::ICoreWebView2*, wv2::ICoreWebView2WebResourceRequestedEventArgs* args) {
      if (anchor->window != nullptr && args != nullptr) anchor->window->onResource(*args);
      return S_OK;
    });
    if (FAILED(view_->AddWebResourceRequestedFilter(kPageFilter, wv2::kWebResourceContextAll)) ||
        FAILED(view_->add_WebResourceRequested(onResource.get(), &resourceToken_))) {
      return makeError("the page could not be served to the web view");
    }
    resourceSubscribed_ = true;
    fitView();
    return {};
  }

  void closeView() {
    if (view_) {
      if (messageSubscribed_) view_->remove_WebMessageReceived(messageToken_);
      if (resourceSubscribed_) view_->remove_WebResourceRequested(resourceToken_);
      view_.reset();
    }
    if (controller_) {
      controller_->Close();
      controller_.reset();
    }
    environment_.reset();
  }

  void fitView() {
    if (!controller_ || window_ == nullptr) return;
    RECT bounds{};
    GetClientRect(window_, &bounds);
    controller_->put_Bounds(bounds);
  }

  // The view, a child window, is not told when its top-level window is minimised. Told
  // it is hidden, the runtime stops drawing, throttles the page's timers and animations
  // and lets the page see document.hidden; told it is back, it draws at the new size.
  void followMinimised(bool minimised) {
    if (!controller_) return;
    controller_->put_IsVisible(minimised ? FALSE : TRUE);
    if (!minimised) fitView();
  }

  void onScriptAdded() {
    if (scriptsPending_ > 0) --scriptsPending_;
    navigateWhenReady();
  }

  // The bound function must exist before the page's own script runs, so the page
  // waits for every binding script to be registered.
  void navigateWhenReady() {
    if (!pageWaiting_ || scriptsPending_ > 0 || !view_) return;
    pageWaiting_ = false;
    view_->Navigate(kPageUri);
  }

  void onResource(wv2::ICoreWebView2WebResourceRequestedEventArgs& args) {
    ComPtr<wv2::ICoreWebView2WebResourceRequest> request;
    CoTaskText uri;
    if (FAILED(args.get_Request(request.put())) || !request || FAILED(request->get_Uri(uri.put()))) return;
    bool isPage = uri.view() == kPageUri;

    ComPtr<IStream> content;
    if (isPage) {
      if (FAILED(CreateStreamOnHGlobal(nullptr, TRUE, content.put())) || !content) return;
      ULONG written = 0;
      content->Write(page_.data(), static_cast<ULONG>(page_.size()), &written);
      LARGE_INTEGER start{};
      content->Seek(start, STREAM_SEEK_SET, nullptr);
    }
    ComPtr<wv2::ICoreWebView2WebResourceResponse> response;
    HRESULT made = environment_->CreateWebResourceResponse(content.get(), isPage ? kHttpOk : kHttpNotFound,
                                                           isPage ? L"OK" : L"Not Found", kPageHeaders, response.put());
    if (SUCCEEDED(made) && response) args.put_Response(response.get());
  }

  void onMessage(wv2::ICoreWebView2WebMessageReceivedEventArgs& args) {
    // Only our own document may call in; anything the view was navigated to
    // elsewhere gets no answer.
    CoTaskText source;
    if (FAILED(args.get_Source(source.put())) || source.view().rfind(kPageUri, 0) != 0) return;
    CoTaskText text;
    if (FAILED(args.TryGetWebMessageAsString(text.put()))) return;
    auto fields = bridge::splitFrames(text.view(), 4);
    if (!fields) return;
    std::string name = win::toUtf8((*fields)[0]);
    auto binding = bindings_.find(name);
    if (binding == bindings_.end()) return;
    auto pending = std::make_shared<PendingReply>(channel_, name, win::toUtf8((*fields)[1]));
    binding->second(win::toUtf8((*fields)[2]), win::toUtf8((*fields)[3]),
                    [pending](std::string envelope) { pending->settle(std::move(envelope)); });
  }

  void deliverReplies() {
    for (auto& reply : channel_->take()) {
      if (!view_) continue;
      view_->PostWebMessageAsJson(toWideLossy(bridge::replyMessage(reply.name, reply.id, reply.envelope)).c_str());
    }
  }

  LRESULT handle(UINT message, WPARAM wParam, LPARAM lParam) {
    switch (message) {
      case WM_SIZE:
        followMinimised(wParam == SIZE_MINIMIZED);
        return 0;
      case kDpiChangedMessage: {
        const auto* suggested = reinterpret_cast<const RECT*>(lParam);
        SetWindowPos(window_, nullptr, suggested->left, suggested->top, suggested->right - suggested->left,
                     suggested->bottom - suggested->top, SWP_NOZORDER | SWP_NOACTIVATE);
        return 0;
      }
      case kReplyMessage:
        deliverReplies();
        return 0;
      case kTerminateMessage:
        SetTimer(window_, kTerminateTimer, static_cast<UINT>(lParam), nullptr);
        return 0;
      case WM_TIMER:
        if (wParam != kTerminateTimer) break;
        KillTimer(window_, kTerminateTimer);
        DestroyWindow(window_);
        return 0;
      case WM_QUERYENDSESSION:
        return TRUE;
      case WM_ENDSESSION:
        // The session ends once this returns: the connection is torn down here, first.
        if (wParam != FALSE) endSessionNow();
        return 0;
      case WM_DESTROY:
        channel_->close();
        closeView();
        if (!destroyingQuietly_) PostQuitMessage(0);
        return 0;
      case WM_NCDESTROY:
        SetWindowLongPtrW(window_, GWLP_USERDATA, 0);
        window_ = nullptr;
        break;
      default:
        break;
    }
    return DefWindowProcW(window_, message, wParam, lParam);
  }

  static LRESULT CALLBACK windowProcedure(HWND window, UINT message, WPARAM wParam, LPARAM lParam) {
    if (message == WM_NCCREATE) {
      auto* create = reinterpret_cast<CREATESTRUCTW*>(lParam);
      auto* self = static_cast<WebView2Window*>(create->lpCreateParams);
      self->window_ = window;
      SetWindowLongPtrW(window, GWLP_USERDATA, reinterpret_cast<LONG_PTR>(self));
    }
    auto* self = reinterpret_cast<WebView2Window*>(GetWindowLongPtrW(window, GWLP_USERDATA));
    if (self == nullptr) return DefWindowProcW(window, message, wParam, lParam);
    try {
      return self->handle(message, wParam, lParam);
    } catch (...) {
      return 0;  // nothing may unwind through the system's dispatcher
    }
  }

  // Declared first so they are released last: the loader and the apartment must
  // outlive every COM object below.
  LoadedModule loader_;
  ComApartment apartment_;
  win::CreateEnvironment createEnvironment_;
  std::shared_ptr<Anchor> anchor_ = std::make_shared<Anchor>();
  std::shared_ptr<ReplyChannel> channel_ = std::make_shared<ReplyChannel>();
  struct BrushDelete {
    void operator()(HBRUSH brush) const { DeleteObject(brush); }
  };
  // Outlives the window, whose class paints with it.
  std::unique_ptr<std::remove_pointer_t<HBRUSH>, BrushDelete> background_;
  HWND window_ = nullptr;
  bool destroyingQuietly_ = false;
  ComPtr<wv2::ICoreWebView2Environment> environment_;
  ComPtr<wv2::ICoreWebView2Controller> controller_;
  ComPtr<wv2::ICoreWebView2> view_;
  wv2::EventRegistrationToken messageToken_{};
  wv2::EventRegistrationToken resourceToken_{};
  bool messageSubscribed_ = false;
  bool resourceSubscribed_ = false;
  std::map<std::string, NativeCallHandler> bindings_;
  int scriptsPending_ = 0;
  bool pageWaiting_ = false;
  std::string page_;
};

Result<std::unique_ptr<WindowHost>> openWindow(const WindowOptions& options, LoadedModule loader,
                                               win::CreateEnvironment createEnvironment) {
  auto window = std::make_unique<WebView2Window>(std::move(loader), std::move(createEnvironment));
  if (auto started = window->start(options); !started) return makeError(started.error().message);
  return std::unique_ptr<WindowHost>(std::move(window));
}

}  // namespace

Result<std::unique_ptr<WindowHost>> createWindow(const WindowOptions& options) {
  auto runtime = win::loadWebView2Runtime();
  if (!runtime) return makeError(runtime.error().message);
  win::RuntimeEntry& entry = runtime.value();
  return openWindow(options, std::move(entry.library), std::move(entry.createEnvironment));
}

}  // namespace kv::platform
