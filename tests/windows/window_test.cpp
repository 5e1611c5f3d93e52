// The WebView2 window. The real runtime is not there under Wine, so the window runs
// against a stand-in runtime of our own, installed and registered as the real one is
// and found by the window's own runtime discovery: that exercises the window's side of
// every COM call, the page's call framing, replies from other threads and the end of
// the message loop.
#include <gtest/gtest.h>

#include <windows.h>
#include <objbase.h>

#include <chrono>
#include <string>
#include <thread>
#include <vector>

#include "platform/window.h"
#include "fake_webview2.h"
#include "standin_runtime.h"

namespace kv::platform {
namespace {

namespace wv2 = win::wv2;
using namespace std::chrono_literals;
using test::FakeMessage;
using test::FakeResourceArgs;
using test::FakeRuntime;

// The origin the window navigates to once its binding script is in place, and the only source
// whose framed calls reach a bound handler; the resource filter is this address followed by "*".
constexpr const wchar_t* kPageUri = L"https://ui.kelvora-app.example/";

// One call as the page's script frames it: "<length>:<text>" per field.
std::wstring frame(const std::vector<std::wstring>& fields) {
  // Each field's length counts wide characters, not bytes: frame({L"ab", L""}) gives "2:ab0:", and
  // an empty field still adds "0:".
  std::wstring text;
  for (const auto& field : fields) text += std::to_wstring(field.size()) + L":" + field;
  return text;
}

// Delivers a message to the view as a page post would, through the handler the window registered
// on the view.
void sendFromPage(FakeRuntime& runtime, const std::wstring& source, const std::wstring& message) {
  FakeMessage args(source, message);
  // An ASSERT in a void helper ends only this helper, so the calling test goes on to its own
  // checks, which then fail.
  ASSERT_NE(runtime.view().messages, nullptr);
  runtime.view().messages->Invoke(&runtime.view(), &args);
}

// Each test gets the stand-in freshly loaded: its state lives as long as the library.
class WebView2Window : public ::testing::Test {
 protected:
  // Order matters: earlier registrations are cleared, the library is installed and registered per
  // user so the window's discovery finds it, and only then is it loaded here to reach its state.
  void SetUp() override {
    test::unregisterAllRuntimes();
    install_ = std::make_unique<test::StandInInstall>(test::scratchFolder(L"window"), L"130.0.2849.5");
    ASSERT_TRUE(install_->registerAt(test::kPerUser));
    // Loading it here keeps the library in memory for the whole test, so the state it hands out
    // stays valid across createWindow and the checks that follow.
    held_ = win::LoadedModule(LoadLibraryW(install_->library().c_str()));
    ASSERT_NE(held_.get(), nullptr);
    state_ = test::standInState(held_.get());
    ASSERT_NE(state_, nullptr);
  }

  // Valid only after SetUp has succeeded; every step of a test reads and rewrites this one state.
  FakeRuntime& standIn() { return *state_; }

 private:
  std::unique_ptr<test::StandInInstall> install_;
  // Declared after install_, so it is destroyed first and the library is released before the
  // install object goes.
  win::LoadedModule held_;
  // Points into the loaded library, so it must not be used once held_ has let the library go.
  FakeRuntime* state_ = nullptr;
};

TEST_F(WebView2Window, StartsTheViewWithoutDeveloperToolsOrContextMenuInTheDataFolder) {
  FakeRuntime& runtime = standIn();
  auto created = createWindow(test::standInWindowOptions());
  ASSERT_TRUE(created) << created.error().message;

  EXPECT_EQ(runtime.userDataFolder, L"C:\\kvtest\\webview2");
  // Found through the registry, so the runtime is told it is the installed one.
  EXPECT_EQ(runtime.kind, wv2::RuntimeKind::kInstalled);
  EXPECT_EQ(runtime.joined, TRUE);
  // The environment records the window it was created in; the later title check reads from that
  // handle.
  EXPECT_NE(runtime.environment.parent, nullptr);
  EXPECT_EQ(runtime.view().settings.devTools, FALSE);
  EXPECT_EQ(runtime.view().settings.contextMenus, FALSE);
  // A non-empty rectangle shows the view was fitted to the window at start rather than left at
  // zero size.
  RECT& bounds = runtime.environment.controller.bounds;
  EXPECT_GT(bounds.right - bounds.left, 0);
  EXPECT_GT(bounds.bottom - bounds.top, 0);

  // GetWindowTextW truncates at 63 characters plus the terminator, more than the expected title
  // needs.
  wchar_t title[64] = {};
  GetWindowTextW(runtime.environment.parent, title, 64);
  EXPECT_STREQ(title, L"Kelvora\u8282\u70b9VPN 2.1.7");
}

// A minimised window must not keep the page drawing and its timers at full rate.
TEST_F(WebView2Window, TheViewIsHiddenWhileTheWindowIsMinimisedAndRefittedWhenRestored) {
  FakeRuntime& runtime = standIn();
  auto created = createWindow(test::standInWindowOptions());
  ASSERT_TRUE(created) << created.error().message;
  HWND window = runtime.environment.parent;
  auto& controller = runtime.environment.controller;

  // ShowWindow delivers the resulting size change synchronously on this thread, so the window's
  // handling has run by the time it returns.
  ShowWindow(window, SW_SHOWNORMAL);
  EXPECT_EQ(controller.visible, TRUE);
  ShowWindow(window, SW_MINIMIZE);
  EXPECT_EQ(controller.visible, FALSE);

  // Cleared first, so the check after restoring proves a fresh fit rather than bounds left over
  // from start.
  controller.bounds = RECT{};
  ShowWindow(window, SW_RESTORE);
  EXPECT_EQ(controller.visible, TRUE);
  EXPECT_GT(controller.bounds.right - controller.bounds.left, 0);
  EXPECT_GT(controller.bounds.bottom - controller.bounds.top, 0);
}

TEST_F(WebView2Window, OurHandlersAnswerForTheirOwnInterfaceAndIUnknownOnly) {
  FakeRuntime& runtime = standIn();
  auto created = createWindow(test::standInWindowOptions());
  ASSERT_TRUE(created) << created.error().message;
  IUnknown* handler = runtime.view().messages;
  ASSERT_NE(handler, nullptr);

  // The interface identifier the page-message handler must answer to as its own.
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
    // Preset to a non-null value, so the refusing case proves the handler writes null into the
    // out-parameter, as COM requires.
    void* object = reinterpret_cast<void*>(1);
    EXPECT_EQ(handler->QueryInterface(item.iid, &object), item.expected);
    if (item.expected == S_OK) {
      EXPECT_EQ(object, static_cast<void*>(handler));
      // A successful QueryInterface adds a reference, released here to keep the count balanced.
      static_cast<IUnknown*>(object)->Release();
    } else {
      EXPECT_EQ(object, nullptr);
    }
  }
}

TEST_F(WebView2Window, RuntimeFailuresAtEveryStepAreErrorsAndLeaveTheThreadsLoopUsable) {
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
  // The state lives on across cases, so each case sets all three results and no failure chosen by
  // an earlier case carries over.
  for (const auto& item : cases) {
    SCOPED_TRACE(item.what);
    FakeRuntime& runtime = standIn();
    runtime.startResult = item.start;
    runtime.environmentResult = item.environment;
    runtime.environment.controllerResult = item.controller;
    auto created = createWindow(test::standInWindowOptions());
    ASSERT_FALSE(created);
    // Whichever of the three steps fails, the error must name WebView2 in its message.
    EXPECT_NE(created.error().message.find("WebView2"), std::string::npos) << created.error().message;
  }
  // No stray quit message was left behind for whatever loop this thread runs next.
  constexpr UINT kProbe = WM_APP + 77;
  // GetMessageW returns 0 for WM_QUIT, so a quit message left queued by a failed creation would be
  // taken before the probe and fail the assertion; the posted probe also keeps GetMessageW from
  // blocking.
  PostThreadMessageW(GetCurrentThreadId(), kProbe, 0, 0);
  MSG message{};
  ASSERT_GT(GetMessageW(&message, nullptr, 0, 0), 0);
  EXPECT_EQ(message.message, kProbe);
}

TEST_F(WebView2Window, ThePageIsServedFromMemoryAtItsOwnOriginAfterTheBindingIsInPlace) {
  FakeRuntime& runtime = standIn();
  auto created = createWindow(test::standInWindowOptions());
  ASSERT_TRUE(created) << created.error().message;
  auto& window = *created.value();
  const std::string page = "<html><body>\xe8\x8a\x82\xe7\x82\xb9</body></html>";

  // Bound before loadDocument, so the binding script exists before any navigation is asked for.
  window.bindFunction("nativeCall", [](std::string, std::string, NativeCallReply) {});
  window.loadDocument(page);
  // Exactly one script is registered, and it carries the bound name in quotes.
  ASSERT_EQ(runtime.view().scripts.size(), 1u);
  EXPECT_NE(runtime.view().scripts[0].find(L"\"nativeCall\""), std::wstring::npos);
  EXPECT_TRUE(runtime.view().navigations.empty()) << "navigated before the binding script was registered";

  // Completing the script registration is what lets the window go on to navigate.
  runtime.view().finishScripts();
  ASSERT_EQ(runtime.view().navigations, std::vector<std::wstring>{kPageUri});
  // The filter covers every address under the origin, so a request for any path comes to the
  // window's resource handler.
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
  // The root is answered with the document and 200, any other path (here favicon.ico) with 404 and
  // an empty body, both with the same HTML content type.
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

TEST_F(WebView2Window, ACallIsHandledOnTheWindowThreadAndItsReplyFromAnotherThreadReachesThePage) {
  FakeRuntime& runtime = standIn();
  auto created = createWindow(test::standInWindowOptions());
  ASSERT_TRUE(created) << created.error().message;
  auto& window = *created.value();

  // createWindow and run both happen on this thread, so it is the window thread.
  DWORD windowThread = GetCurrentThreadId();
  DWORD handlerThread = 0;
  std::string seenMethod;
  std::string seenArguments;
  std::thread worker;
  window.bindFunction("nativeCall", [&](std::string method, std::string arguments, NativeCallReply reply) {
    handlerThread = GetCurrentThreadId();
    seenMethod = std::move(method);
    seenArguments = std::move(arguments);
    // The reply and the end of the loop both come from another thread; the worker holds window by
    // reference, so it is joined only after run has returned.
    worker = std::thread([&window, reply = std::move(reply)] {
      reply("{\"ok\":true,\"data\":\"\xe8\x8a\x82\\u003c\"}");
      window.terminateAfter(0ms);
    });
  });
  runtime.view().finishScripts();

  sendFromPage(runtime, L"https://ui.kelvora-app.example/",
               frame({L"nativeCall", L"k3.1", L"status", L"{\"a\":\"\u8282\"}"}));
  // Returns once terminateAfter, called from the worker, has ended the loop.
  window.run();
  worker.join();

  EXPECT_EQ(handlerThread, windowThread);
  EXPECT_EQ(seenMethod, "status");
  // The arguments reach the handler converted from the page's UTF-16 to UTF-8.
  EXPECT_EQ(seenArguments, "{\"a\":\"\xe8\x8a\x82\"}");
  // Exactly one reply is posted, naming the function and echoing the call id.
  ASSERT_EQ(runtime.view().posted.size(), 1u);
  EXPECT_EQ(runtime.view().posted[0],
            L"{\"name\":\"nativeCall\",\"id\":\"k3.1\",\"result\":\"{\\\"ok\\\":true,\\\"data\\\":\\\"\u8282\\\\u003c\\\"}\"}");
  // The loop ended by closing the window, which also closed the browser.
  EXPECT_TRUE(runtime.environment.controller.closed);
}

TEST_F(WebView2Window, AHandlerThatDropsItsReplyStillSettlesThePromiseWithAnEmptyText) {
  FakeRuntime& runtime = standIn();
  auto created = createWindow(test::standInWindowOptions());
  ASSERT_TRUE(created) << created.error().message;
  auto& window = *created.value();
  // The reply arrives by value and is never called, so it is dropped when the handler returns.
  window.bindFunction("nativeCall", [](std::string, std::string, NativeCallReply) {});
  runtime.view().finishScripts();

  sendFromPage(runtime, L"https://ui.kelvora-app.example/", frame({L"nativeCall", L"x.9", L"quota", L""}));
  // Asked before run is entered, so the loop ends by itself and this same thread reaches the
  // checks.
  window.terminateAfter(0ms);
  window.run();

  ASSERT_EQ(runtime.view().posted.size(), 1u);
  // A dropped reply still posts one message with an empty result, so the page's promise does not
  // stay pending.
  EXPECT_EQ(runtime.view().posted[0], L"{\"name\":\"nativeCall\",\"id\":\"x.9\",\"result\":\"\"}");
}

TEST_F(WebView2Window, CallsFromOtherDocumentsOrBadlyFramedAreIgnored) {
  FakeRuntime& runtime = standIn();
  auto created = createWindow(test::standInWindowOptions());
  ASSERT_TRUE(created) << created.error().message;
  auto& window = *created.value();
  int calls = 0;
  // Replies at once, so any call that got through would also show up as a posted message.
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
  // A different host, and one that begins with the page's host but goes on, are refused by source;
  // the rest come from the page but name an unbound function or do not frame into exactly four
  // fields.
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
    // The count stays at zero after every case, so none reached the handler.
    EXPECT_EQ(calls, 0);
  }
  // The same call from the page itself goes through.
  sendFromPage(runtime, L"https://ui.kelvora-app.example/", frame({L"nativeCall", L"1", L"logout", L""}));
  EXPECT_EQ(calls, 1);
}

TEST_F(WebView2Window, TerminateFromAnotherThreadEndsTheLoopAndLaterRepliesAreDropped) {
  FakeRuntime& runtime = standIn();
  auto created = createWindow(test::standInWindowOptions());
  ASSERT_TRUE(created) << created.error().message;
  auto& window = *created.value();
  // Kept outside the loop so the reply can be called after the window has closed.
  NativeCallReply kept;
  window.bindFunction("nativeCall", [&kept](std::string, std::string, NativeCallReply reply) { kept = std::move(reply); });
  runtime.view().finishScripts();
  sendFromPage(runtime, L"https://ui.kelvora-app.example/", frame({L"nativeCall", L"q", L"quit", L""}));

  // Ends the loop from another thread after 150 ms, while run blocks in its loop on this one.
  std::thread stopper([&window] { window.terminateAfter(150ms); });
  window.run();
  stopper.join();

  // Ending the loop closed the window and, with it, the controller.
  EXPECT_TRUE(runtime.environment.controller.closed);
  // A reply after the window has gone is dropped, and asking to end again is harmless.
  std::thread late([&kept, &window] {
    // Called after the window has gone: it must post nothing, and the second terminateAfter must
    // not fail.
    kept("{}");
    window.terminateAfter(0ms);
  });
  late.join();
  EXPECT_TRUE(runtime.view().posted.empty());
}

}  // namespace
}  // namespace kv::platform
