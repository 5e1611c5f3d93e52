// The WebView2 window. The real runtime is not there under Wine, so most cases run
// the window against a stand-in runtime of our own: that still exercises the
// window's side of every COM call, the page's call framing, replies from other
// threads and the end of the message loop.
#include <gtest/gtest.h>

#include <windows.h>
#include <objbase.h>

#include <chrono>
#include <string>
#include <thread>
#include <vector>

#include "platform/window.h"
#include "../../platform/windows/webview2_api.h"
#include "../../platform/windows/webview2_window.h"

namespace kv::platform {
namespace {

namespace wv2 = win::wv2;
using namespace std::chrono_literals;

constexpr const wchar_t* kPageUri = L"https://ui.kelvora-app.example/";

#define KV_NOT_USED(name) \
  HRESULT STDMETHODCALLTYPE name() override { return E_NOTIMPL; }

// The stand-ins live on the test's stack and outlive the window, so reference
// counts are not needed for them.
template <class Interface>
struct Unowned : Interface {
  HRESULT STDMETHODCALLTYPE QueryInterface(REFIID, void** object) override {
    *object = nullptr;
    return E_NOINTERFACE;
  }
  ULONG STDMETHODCALLTYPE AddRef() override { return 2; }
  ULONG STDMETHODCALLTYPE Release() override { return 1; }
};

LPWSTR taskCopy(std::wstring_view text) {
  auto* copy = static_cast<LPWSTR>(CoTaskMemAlloc((text.size() + 1) * sizeof(wchar_t)));
  text.copy(copy, text.size());
  copy[text.size()] = L'\0';
  return copy;
}

struct FakeResponse final : wv2::ICoreWebView2WebResourceResponse {
  HRESULT STDMETHODCALLTYPE QueryInterface(REFIID, void** object) override {
    *object = nullptr;
    return E_NOINTERFACE;
  }
  ULONG STDMETHODCALLTYPE AddRef() override { return ++references; }
  ULONG STDMETHODCALLTYPE Release() override {
    ULONG left = --references;
    if (left == 0) delete this;
    return left;
  }
  ULONG references = 1;
};

struct FakeSettings final : Unowned<wv2::ICoreWebView2Settings> {
  KV_NOT_USED(reserved_get_IsScriptEnabled)
  KV_NOT_USED(reserved_put_IsScriptEnabled)
  KV_NOT_USED(reserved_get_IsWebMessageEnabled)
  KV_NOT_USED(reserved_put_IsWebMessageEnabled)
  KV_NOT_USED(reserved_get_AreDefaultScriptDialogsEnabled)
  KV_NOT_USED(reserved_put_AreDefaultScriptDialogsEnabled)
  KV_NOT_USED(reserved_get_IsStatusBarEnabled)
  KV_NOT_USED(reserved_put_IsStatusBarEnabled)
  KV_NOT_USED(reserved_get_AreDevToolsEnabled)
  HRESULT STDMETHODCALLTYPE put_AreDevToolsEnabled(BOOL enabled) override {
    devTools = enabled;
    return S_OK;
  }
  KV_NOT_USED(reserved_get_AreDefaultContextMenusEnabled)
  HRESULT STDMETHODCALLTYPE put_AreDefaultContextMenusEnabled(BOOL enabled) override {
    contextMenus = enabled;
    return S_OK;
  }

  BOOL devTools = TRUE;
  BOOL contextMenus = TRUE;
};

struct FakeWebView final : Unowned<wv2::ICoreWebView2> {
  HRESULT STDMETHODCALLTYPE get_Settings(wv2::ICoreWebView2Settings** out) override {
    *out = &settings;
    return S_OK;
  }
  KV_NOT_USED(reserved_get_Source)
  HRESULT STDMETHODCALLTYPE Navigate(LPCWSTR uri) override {
    navigations.emplace_back(uri);
    return S_OK;
  }
  KV_NOT_USED(reserved_NavigateToString)
  KV_NOT_USED(reserved_add_NavigationStarting)
  KV_NOT_USED(reserved_remove_NavigationStarting)
  KV_NOT_USED(reserved_add_ContentLoading)
  KV_NOT_USED(reserved_remove_ContentLoading)
  KV_NOT_USED(reserved_add_SourceChanged)
  KV_NOT_USED(reserved_remove_SourceChanged)
  KV_NOT_USED(reserved_add_HistoryChanged)
  KV_NOT_USED(reserved_remove_HistoryChanged)
  KV_NOT_USED(reserved_add_NavigationCompleted)
  KV_NOT_USED(reserved_remove_NavigationCompleted)
  KV_NOT_USED(reserved_add_FrameNavigationStarting)
  KV_NOT_USED(reserved_remove_FrameNavigationStarting)
  KV_NOT_USED(reserved_add_FrameNavigationCompleted)
  KV_NOT_USED(reserved_remove_FrameNavigationCompleted)
  KV_NOT_USED(reserved_add_ScriptDialogOpening)
  KV_NOT_USED(reserved_remove_ScriptDialogOpening)
  KV_NOT_USED(reserved_add_PermissionRequested)
  KV_NOT_USED(reserved_remove_PermissionRequested)
  KV_NOT_USED(reserved_add_ProcessFailed)
  KV_NOT_USED(reserved_remove_ProcessFailed)
  HRESULT STDMETHODCALLTYPE AddScriptToExecuteOnDocumentCreated(
      LPCWSTR script, wv2::ICoreWebView2AddScriptToExecuteOnDocumentCreatedCompletedHandler* handler) override {
    scripts.emplace_back(script);
    handler->AddRef();
    scriptsAdded.push_back(handler);
    return S_OK;
  }
  KV_NOT_USED(reserved_RemoveScriptToExecuteOnDocumentCreated)
  KV_NOT_USED(reserved_ExecuteScript)
  KV_NOT_USED(reserved_CapturePreview)
  KV_NOT_USED(reserved_Reload)
  HRESULT STDMETHODCALLTYPE PostWebMessageAsJson(LPCWSTR json) override {
    posted.emplace_back(json);
    return S_OK;
  }
  KV_NOT_USED(reserved_PostWebMessageAsString)
  HRESULT STDMETHODCALLTYPE add_WebMessageReceived(wv2::ICoreWebView2WebMessageReceivedEventHandler* handler,
                                                   wv2::EventRegistrationToken* token) override {
    handler->AddRef();
    messages = handler;
    token->value = 7;
    return S_OK;
  }
  HRESULT STDMETHODCALLTYPE remove_WebMessageReceived(wv2::EventRegistrationToken token) override {
    if (token.value == 7 && messages != nullptr) std::exchange(messages, nullptr)->Release();
    return S_OK;
  }
  KV_NOT_USED(reserved_CallDevToolsProtocolMethod)
  KV_NOT_USED(reserved_get_BrowserProcessId)
  KV_NOT_USED(reserved_get_CanGoBack)
  KV_NOT_USED(reserved_get_CanGoForward)
  KV_NOT_USED(reserved_GoBack)
  KV_NOT_USED(reserved_GoForward)
  KV_NOT_USED(reserved_GetDevToolsProtocolEventReceiver)
  KV_NOT_USED(reserved_Stop)
  KV_NOT_USED(reserved_add_NewWindowRequested)
  KV_NOT_USED(reserved_remove_NewWindowRequested)
  KV_NOT_USED(reserved_add_DocumentTitleChanged)
  KV_NOT_USED(reserved_remove_DocumentTitleChanged)
  KV_NOT_USED(reserved_get_DocumentTitle)
  KV_NOT_USED(reserved_AddHostObjectToScript)
  KV_NOT_USED(reserved_RemoveHostObjectFromScript)
  KV_NOT_USED(reserved_OpenDevToolsWindow)
  KV_NOT_USED(reserved_add_ContainsFullScreenElementChanged)
  KV_NOT_USED(reserved_remove_ContainsFullScreenElementChanged)
  KV_NOT_USED(reserved_get_ContainsFullScreenElement)
  HRESULT STDMETHODCALLTYPE add_WebResourceRequested(wv2::ICoreWebView2WebResourceRequestedEventHandler* handler,
                                                     wv2::EventRegistrationToken* token) override {
    handler->AddRef();
    resources = handler;
    token->value = 9;
    return S_OK;
  }
  HRESULT STDMETHODCALLTYPE remove_WebResourceRequested(wv2::EventRegistrationToken token) override {
    if (token.value == 9 && resources != nullptr) std::exchange(resources, nullptr)->Release();
    return S_OK;
  }
  HRESULT STDMETHODCALLTYPE AddWebResourceRequestedFilter(LPCWSTR uri, wv2::WebResourceContext context) override {
    filters.emplace_back(uri);
    filterContexts.push_back(context);
    return S_OK;
  }

  // Lets the test answer the script registrations when it chooses.
  void finishScripts() {
    for (auto* handler : std::exchange(scriptsAdded, {})) {
      handler->Invoke(S_OK, L"script");
      handler->Release();
    }
  }

  FakeSettings settings;
  std::vector<std::wstring> navigations;
  std::vector<std::wstring> scripts;
  std::vector<wv2::ICoreWebView2AddScriptToExecuteOnDocumentCreatedCompletedHandler*> scriptsAdded;
  std::vector<std::wstring> posted;
  std::vector<std::wstring> filters;
  std::vector<wv2::WebResourceContext> filterContexts;
  wv2::ICoreWebView2WebMessageReceivedEventHandler* messages = nullptr;
  wv2::ICoreWebView2WebResourceRequestedEventHandler* resources = nullptr;
};

struct FakeController final : Unowned<wv2::ICoreWebView2Controller> {
  KV_NOT_USED(reserved_get_IsVisible)
  KV_NOT_USED(reserved_put_IsVisible)
  KV_NOT_USED(reserved_get_Bounds)
  HRESULT STDMETHODCALLTYPE put_Bounds(RECT value) override {
    bounds = value;
    return S_OK;
  }
  KV_NOT_USED(reserved_get_ZoomFactor)
  KV_NOT_USED(reserved_put_ZoomFactor)
  KV_NOT_USED(reserved_add_ZoomFactorChanged)
  KV_NOT_USED(reserved_remove_ZoomFactorChanged)
  KV_NOT_USED(reserved_SetBoundsAndZoomFactor)
  KV_NOT_USED(reserved_MoveFocus)
  KV_NOT_USED(reserved_add_MoveFocusRequested)
  KV_NOT_USED(reserved_remove_MoveFocusRequested)
  KV_NOT_USED(reserved_add_GotFocus)
  KV_NOT_USED(reserved_remove_GotFocus)
  KV_NOT_USED(reserved_add_LostFocus)
  KV_NOT_USED(reserved_remove_LostFocus)
  KV_NOT_USED(reserved_add_AcceleratorKeyPressed)
  KV_NOT_USED(reserved_remove_AcceleratorKeyPressed)
  KV_NOT_USED(reserved_get_ParentWindow)
  KV_NOT_USED(reserved_put_ParentWindow)
  KV_NOT_USED(reserved_NotifyParentWindowPositionChanged)
  HRESULT STDMETHODCALLTYPE Close() override {
    closed = true;
    return S_OK;
  }
  HRESULT STDMETHODCALLTYPE get_CoreWebView2(wv2::ICoreWebView2** out) override {
    *out = &view;
    return S_OK;
  }

  FakeWebView view;
  RECT bounds{};
  bool closed = false;
};

struct FakeEnvironment final : Unowned<wv2::ICoreWebView2Environment> {
  HRESULT STDMETHODCALLTYPE CreateCoreWebView2Controller(
      HWND parentWindow, wv2::ICoreWebView2CreateCoreWebView2ControllerCompletedHandler* handler) override {
    parent = parentWindow;
    handler->Invoke(controllerResult, SUCCEEDED(controllerResult) ? &controller : nullptr);
    return S_OK;
  }
  HRESULT STDMETHODCALLTYPE CreateWebResourceResponse(IStream* content, int statusCode, LPCWSTR, LPCWSTR headers,
                                                      wv2::ICoreWebView2WebResourceResponse** response) override {
    lastStatus = statusCode;
    lastHeaders = headers != nullptr ? headers : L"";
    lastBody.clear();
    if (content != nullptr) {
      char buffer[4096];
      ULONG read = 0;
      while (SUCCEEDED(content->Read(buffer, sizeof(buffer), &read)) && read > 0) lastBody.append(buffer, read);
    }
    *response = new FakeResponse();
    return S_OK;
  }

  FakeController controller;
  HRESULT controllerResult = S_OK;
  HWND parent = nullptr;
  int lastStatus = 0;
  std::wstring lastHeaders;
  std::string lastBody;
};

// The stand-in for the loader's entry point.
struct FakeRuntime {
  win::CreateEnvironment entry() {
    return [this](LPCWSTR, LPCWSTR folder, IUnknown*,
                  wv2::ICoreWebView2CreateCoreWebView2EnvironmentCompletedHandler* handler) -> HRESULT {
      userDataFolder = folder != nullptr ? folder : L"";
      if (FAILED(startResult)) return startResult;
      handler->Invoke(environmentResult, SUCCEEDED(environmentResult) ? &environment : nullptr);
      return S_OK;
    };
  }
  FakeWebView& view() { return environment.controller.view; }

  FakeEnvironment environment;
  HRESULT startResult = S_OK;
  HRESULT environmentResult = S_OK;
  std::wstring userDataFolder;
};

struct FakeMessage final : Unowned<wv2::ICoreWebView2WebMessageReceivedEventArgs> {
  FakeMessage(std::wstring from, std::wstring text) : source(std::move(from)), message(std::move(text)) {}
  HRESULT STDMETHODCALLTYPE get_Source(LPWSTR* out) override {
    *out = taskCopy(source);
    return S_OK;
  }
  KV_NOT_USED(reserved_get_WebMessageAsJson)
  HRESULT STDMETHODCALLTYPE TryGetWebMessageAsString(LPWSTR* out) override {
    *out = taskCopy(message);
    return S_OK;
  }
  std::wstring source;
  std::wstring message;
};

struct FakeRequest final : Unowned<wv2::ICoreWebView2WebResourceRequest> {
  HRESULT STDMETHODCALLTYPE get_Uri(LPWSTR* out) override {
    *out = taskCopy(uri);
    return S_OK;
  }
  std::wstring uri;
};

struct FakeResourceArgs final : Unowned<wv2::ICoreWebView2WebResourceRequestedEventArgs> {
  HRESULT STDMETHODCALLTYPE get_Request(wv2::ICoreWebView2WebResourceRequest** out) override {
    *out = &request;
    return S_OK;
  }
  KV_NOT_USED(reserved_get_Response)
  HRESULT STDMETHODCALLTYPE put_Response(wv2::ICoreWebView2WebResourceResponse* response) override {
    answered = response != nullptr;
    return S_OK;
  }
  FakeRequest request;
  bool answered = false;
};

WindowOptions testOptions() {
  WindowOptions options;
  options.title = "Kelvora节点VPN 2.1.7";
  options.width = 1020;
  options.height = 720;
  options.browserDataFolder = L"C:\\kvtest\\webview2";
  return options;
}

// One call as the page's script frames it: "<length>:<text>" per field.
std::wstring frame(const std::vector<std::wstring>& fields) {
  std::wstring text;
  for (const auto& field : fields) text += std::to_wstring(field.size()) + L":" + field;
  return text;
}

void sendFromPage(FakeRuntime& runtime, const std::wstring& source, const std::wstring& message) {
  FakeMessage args(source, message);
  ASSERT_NE(runtime.view().messages, nullptr);
  runtime.view().messages->Invoke(&runtime.view(), &args);
}

TEST(WebView2Window, WithoutTheRuntimeCreationFailsWithAClearErrorElseRunEndsOnTerminate) {
  auto created = createWindow(testOptions());
  if (!created) {
    EXPECT_NE(created.error().message.find("WebView2"), std::string::npos) << created.error().message;
    return;
  }
  // A machine with the runtime: the window opens and the loop ends when asked from another thread.
  auto& window = *created.value();
  std::thread stopper([&window] { window.terminateAfter(50ms); });
  window.run();
  stopper.join();
}

TEST(WebView2Window, StartsTheViewWithoutDeveloperToolsOrContextMenuInTheDataFolder) {
  FakeRuntime runtime;
  auto created = win::createWebView2Window(testOptions(), runtime.entry());
  ASSERT_TRUE(created) << created.error().message;

  EXPECT_EQ(runtime.userDataFolder, L"C:\\kvtest\\webview2");
  EXPECT_NE(runtime.environment.parent, nullptr);
  EXPECT_EQ(runtime.view().settings.devTools, FALSE);
  EXPECT_EQ(runtime.view().settings.contextMenus, FALSE);
  RECT& bounds = runtime.environment.controller.bounds;
  EXPECT_GT(bounds.right - bounds.left, 0);
  EXPECT_GT(bounds.bottom - bounds.top, 0);

  wchar_t title[64] = {};
  GetWindowTextW(runtime.environment.parent, title, 64);
  EXPECT_STREQ(title, L"Kelvora\u8282\u70b9VPN 2.1.7");
}

TEST(WebView2Window, OurHandlersAnswerForTheirOwnInterfaceAndIUnknownOnly) {
  FakeRuntime runtime;
  auto created = win::createWebView2Window(testOptions(), runtime.entry());
  ASSERT_TRUE(created) << created.error().message;
  IUnknown* handler = runtime.view().messages;
  ASSERT_NE(handler, nullptr);

  const GUID messageHandler = {0x57213f19, 0x00e6, 0x49fa, {0x8e, 0x07, 0x89, 0x8e, 0xa0, 0x1e, 0xcb, 0xd2}};
  const GUID somethingElse = {0x12345678, 0x1234, 0x1234, {0x12, 0x34, 0x12, 0x34, 0x56, 0x78, 0x9a, 0xbc}};
  struct Case {
    const char* what;
    GUID iid;
    HRESULT expected;
  };
  const Case cases[] = {
      {"IUnknown", __uuidof(IUnknown), S_OK},
      {"its own interface", messageHandler, S_OK},
      {"anything else", somethingElse, E_NOINTERFACE},
  };
  for (const auto& item : cases) {
    SCOPED_TRACE(item.what);
    void* object = reinterpret_cast<void*>(1);
    EXPECT_EQ(handler->QueryInterface(item.iid, &object), item.expected);
    if (item.expected == S_OK) {
      EXPECT_EQ(object, static_cast<void*>(handler));
      static_cast<IUnknown*>(object)->Release();
    } else {
      EXPECT_EQ(object, nullptr);
    }
  }
}

TEST(WebView2Window, RuntimeFailuresAtEveryStepAreErrorsAndLeaveTheThreadsLoopUsable) {
  struct Case {
    const char* what;
    HRESULT start;
    HRESULT environment;
    HRESULT controller;
  };
  const Case cases[] = {
      {"entry point refuses", E_FAIL, S_OK, S_OK},
      {"environment fails", S_OK, E_ACCESSDENIED, S_OK},
      {"controller fails", S_OK, S_OK, E_OUTOFMEMORY},
  };
  for (const auto& item : cases) {
    SCOPED_TRACE(item.what);
    FakeRuntime runtime;
    runtime.startResult = item.start;
    runtime.environmentResult = item.environment;
    runtime.environment.controllerResult = item.controller;
    auto created = win::createWebView2Window(testOptions(), runtime.entry());
    ASSERT_FALSE(created);
    EXPECT_NE(created.error().message.find("WebView2"), std::string::npos) << created.error().message;
  }
  // No stray quit message was left behind for whatever loop this thread runs next.
  constexpr UINT kProbe = WM_APP + 77;
  PostThreadMessageW(GetCurrentThreadId(), kProbe, 0, 0);
  MSG message{};
  ASSERT_GT(GetMessageW(&message, nullptr, 0, 0), 0);
  EXPECT_EQ(message.message, kProbe);
}

TEST(WebView2Window, ThePageIsServedFromMemoryAtItsOwnOriginAfterTheBindingIsInPlace) {
  FakeRuntime runtime;
  auto created = win::createWebView2Window(testOptions(), runtime.entry());
  ASSERT_TRUE(created) << created.error().message;
  auto& window = *created.value();
  const std::string page = "<html><body>\xe8\x8a\x82\xe7\x82\xb9</body></html>";

  window.bindFunction("nativeCall", [](std::string, std::string, NativeCallReply) {});
  window.loadDocument(page);
  ASSERT_EQ(runtime.view().scripts.size(), 1u);
  EXPECT_NE(runtime.view().scripts[0].find(L"\"nativeCall\""), std::wstring::npos);
  EXPECT_TRUE(runtime.view().navigations.empty()) << "navigated before the binding script was registered";

  runtime.view().finishScripts();
  ASSERT_EQ(runtime.view().navigations, std::vector<std::wstring>{kPageUri});
  ASSERT_EQ(runtime.view().filters, std::vector<std::wstring>{L"https://ui.kelvora-app.example/*"});

  struct Case {
    const wchar_t* uri;
    int status;
    std::string body;
  };
  const Case cases[] = {
      {L"https://ui.kelvora-app.example/", 200, page},
      {L"https://ui.kelvora-app.example/favicon.ico", 404, ""},
  };
  for (const auto& item : cases) {
    FakeResourceArgs args;
    args.request.uri = item.uri;
    runtime.view().resources->Invoke(&runtime.view(), &args);
    EXPECT_TRUE(args.answered);
    EXPECT_EQ(runtime.environment.lastStatus, item.status);
    EXPECT_EQ(runtime.environment.lastBody, item.body);
    EXPECT_EQ(runtime.environment.lastHeaders, L"Content-Type: text/html; charset=utf-8");
  }
}

TEST(WebView2Window, ACallIsHandledOnTheWindowThreadAndItsReplyFromAnotherThreadReachesThePage) {
  FakeRuntime runtime;
  auto created = win::createWebView2Window(testOptions(), runtime.entry());
  ASSERT_TRUE(created) << created.error().message;
  auto& window = *created.value();

  DWORD windowThread = GetCurrentThreadId();
  DWORD handlerThread = 0;
  std::string seenMethod;
  std::string seenArguments;
  std::thread worker;
  window.bindFunction("nativeCall", [&](std::string method, std::string arguments, NativeCallReply reply) {
    handlerThread = GetCurrentThreadId();
    seenMethod = std::move(method);
    seenArguments = std::move(arguments);
    worker = std::thread([&window, reply = std::move(reply)] {
      reply("{\"ok\":true,\"data\":\"\xe8\x8a\x82\\u003c\"}");
      window.terminateAfter(0ms);
    });
  });
  runtime.view().finishScripts();

  sendFromPage(runtime, L"https://ui.kelvora-app.example/",
               frame({L"nativeCall", L"k3.1", L"status", L"{\"a\":\"\u8282\"}"}));
  window.run();
  worker.join();

  EXPECT_EQ(handlerThread, windowThread);
  EXPECT_EQ(seenMethod, "status");
  EXPECT_EQ(seenArguments, "{\"a\":\"\xe8\x8a\x82\"}");
  ASSERT_EQ(runtime.view().posted.size(), 1u);
  EXPECT_EQ(runtime.view().posted[0],
            L"{\"name\":\"nativeCall\",\"id\":\"k3.1\",\"result\":\"{\\\"ok\\\":true,\\\"data\\\":\\\"\u8282\\\\u003c\\\"}\"}");
  // The loop ended by closing the window, which also closed the browser.
  EXPECT_TRUE(runtime.environment.controller.closed);
}

TEST(WebView2Window, AHandlerThatDropsItsReplyStillSettlesThePromiseWithAnEmptyText) {
  FakeRuntime runtime;
  auto created = win::createWebView2Window(testOptions(), runtime.entry());
  ASSERT_TRUE(created) << created.error().message;
  auto& window = *created.value();
  window.bindFunction("nativeCall", [](std::string, std::string, NativeCallReply) {});
  runtime.view().finishScripts();

  sendFromPage(runtime, L"https://ui.kelvora-app.example/", frame({L"nativeCall", L"x.9", L"quota", L""}));
  window.terminateAfter(0ms);
  window.run();

  ASSERT_EQ(runtime.view().posted.size(), 1u);
  EXPECT_EQ(runtime.view().posted[0], L"{\"name\":\"nativeCall\",\"id\":\"x.9\",\"result\":\"\"}");
}

TEST(WebView2Window, CallsFromOtherDocumentsOrBadlyFramedAreIgnored) {
  FakeRuntime runtime;
  auto created = win::createWebView2Window(testOptions(), runtime.entry());
  ASSERT_TRUE(created) << created.error().message;
  auto& window = *created.value();
  int calls = 0;
  window.bindFunction("nativeCall", [&calls](std::string, std::string, NativeCallReply reply) {
    ++calls;
    reply("{}");
  });
  runtime.view().finishScripts();

  struct Case {
    const char* what;
    std::wstring source;
    std::wstring message;
  };
  const Case cases[] = {
      {"another site", L"https://elsewhere.example/", frame({L"nativeCall", L"1", L"logout", L""})},
      {"a look-alike host", L"https://ui.kelvora-app.example.evil.test/", frame({L"nativeCall", L"1", L"logout", L""})},
      {"an unbound name", L"https://ui.kelvora-app.example/", frame({L"otherCall", L"1", L"logout", L""})},
      {"a length past the end", L"https://ui.kelvora-app.example/", L"10:nativeCall1:13:logout99:{}"},
      {"trailing text", L"https://ui.kelvora-app.example/", frame({L"nativeCall", L"1", L"logout", L""}) + L"x"},
      {"too few fields", L"https://ui.kelvora-app.example/", frame({L"nativeCall", L"1", L"logout"})},
      {"not a length", L"https://ui.kelvora-app.example/", L"ten:nativeCall"},
  };
  for (const auto& item : cases) {
    SCOPED_TRACE(item.what);
    sendFromPage(runtime, item.source, item.message);
    EXPECT_EQ(calls, 0);
  }
  // The same call from the page itself goes through.
  sendFromPage(runtime, L"https://ui.kelvora-app.example/", frame({L"nativeCall", L"1", L"logout", L""}));
  EXPECT_EQ(calls, 1);
}

TEST(WebView2Window, TerminateFromAnotherThreadEndsTheLoopAndLaterRepliesAreDropped) {
  FakeRuntime runtime;
  auto created = win::createWebView2Window(testOptions(), runtime.entry());
  ASSERT_TRUE(created) << created.error().message;
  auto& window = *created.value();
  NativeCallReply kept;
  window.bindFunction("nativeCall", [&kept](std::string, std::string, NativeCallReply reply) { kept = std::move(reply); });
  runtime.view().finishScripts();
  sendFromPage(runtime, L"https://ui.kelvora-app.example/", frame({L"nativeCall", L"q", L"quit", L""}));

  std::thread stopper([&window] { window.terminateAfter(150ms); });
  window.run();
  stopper.join();

  EXPECT_TRUE(runtime.environment.controller.closed);
  // A reply after the window has gone is dropped, and asking to end again is harmless.
  std::thread late([&kept, &window] {
    kept("{}");
    window.terminateAfter(0ms);
  });
  late.join();
  EXPECT_TRUE(runtime.view().posted.empty());
}

}  // namespace
}  // namespace kv::platform
